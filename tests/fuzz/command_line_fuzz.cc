// The command line from arbitrary bytes: the input, cut at every zero byte,
// is argv[1..]. As in a run, the long options are taken out first (and not
// acted on: no log is started); then both passes
// run as in a run with -A (the second pass reads the same, already
// upper-cased, arguments), and the settings report is printed. Nothing here touches a file: the run itself is not started.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/app.h"
#include "core/kelpie.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::reset_program();
  // Every argument in a buffer of its own, so that a read past its end is
  // seen by the address checker.
  std::vector<std::vector<char>> arguments;
  arguments.push_back({'K', 'E', 'L', 'P', 'I', 'E', '\0'});
  std::vector<char> current;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      current.push_back('\0');
      arguments.push_back(current);
      current.clear();
      if (arguments.size() > 64) break;
    } else {
      current.push_back(char(data[i]));
    }
  }
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = int(argv.size()) - 1;

  // As the run control goes, to the first refusal.
  fuzz::settings().dry_run = take_long_options(&argc, argv.data()).settings.dry_run;
  Output said;
  if (!show_banner(said, 1, '\0').ok()) return 0;
  Status status = Status::go_on();
  uint16_t request = parse_command_line(said, fuzz::settings(), argc, argv.data(), &status);
  if (status.ok()) parse_command_line(said, fuzz::settings(), argc, argv.data(), &status);
  if (status.ok()) print_settings_report(said, fuzz::settings(), request);
  return 0;
}
