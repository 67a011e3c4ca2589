// ECHO.CTL lines from arbitrary bytes. Input: one byte for the length of the
// area argument (at most 80), the argument as typed, and the rest is the
// file. The argument is looked up as the run driver does it: as the tag
// when it fits a tag, and as the directory with a backslash added.
#include <cstdint>
#include <cstring>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::reset_program();
  fuzz::clear_scratch();
  std::string argument = in.bytes(in.byte() % 81);
  std::string text = in.rest();
  fuzz::write_scratch("ECHO.CTL", text.data(), text.size());

  RunSettings& s = fuzz::settings();
  // The command line stores at most 64 characters and no zero byte.
  argument = argument.substr(0, std::strlen(argument.c_str())).substr(0, kPathChars);
  std::strcpy(s.message_path, argument.c_str());
  if (argument.size() <= size_t(kTagChars)) std::strcpy(s.echo_tag, argument.c_str());
  add_trailing_backslash(s.message_path);
  std::string control = fuzz::scratch() + "ECHO.CTL";
  std::strcpy(s.echo_control_name, control.c_str());
  Output said;
  find_echo_area(said, s.message_path, s.echo_tag, s.echo_control_name, s.quiet);
  return 0;
}
