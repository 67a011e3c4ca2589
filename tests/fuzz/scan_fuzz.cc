// The scan of arbitrary message files, and what a run does with the table
// afterwards: selection, deletion, renumbering, relinking and the last-read
// files of the area's directory. Everything happens in the scratch
// directory's area folder.
//
// Input: a byte of rule bits (1 sent, 2 received, 4 keep ends, 8 by days,
// 16 renumber, 32 relink, 64 echomail, 128 verbose), a byte for M - 100, a
// byte each for the first and last messages kept, a byte of days, a byte
// whose bits 0 and 1 ask for LASTREAD and LREAD.DAT, whose bit 2 sets a
// threshold of 1 + its bits 4 to 7 and whose bit 3 makes it a dry run, then
// those files (a two-byte length and the bytes each), then message files
// until the input ends: a byte for the length of the name (up to 31), the
// name, a two-byte length of the file (low ten bits) and its bytes. A name
// without a dot gets ".MSG"; "/" and zero bytes in names become "_".
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/area_run.h"
#include "core/execute.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr int kMostFiles = 400;

void write_area_file(const std::string& name, const std::string& bytes) {
  fuzz::write_scratch("area/" + name, bytes.data(), bytes.size());
}

// The steps of a run from the scan on, in the run driver's order.
// The phases of a run from the scan to the pointer files, as the run
// control calls them.
void maintain_area(const RunSettings& settings, MessageTable* table) {
  AreaRun run(settings);
  const RunSettings& s = run.settings;
  ScanResult scan = scan_message_area(run, table);
  if (!scan.status.ok()) return;
  sort_message_table(table, scan.count);
  select_for_deletion(run.output, s, table, scan.count);
  int marked = count_marked(run.output, s, table, scan.count);
  if ((s.params.option_flags & kFlagThreshold) && marked < s.params.threshold) return;
  const Plan plan = make_plan(run, table, scan);
  SystemFileSteps steps;
  PlanExecutor executor(run, plan, steps, ExecuteMode::fresh);
  executor.delete_files();
  if (!(s.params.option_flags & kFlagRenumber) || executor.renumber() != RenumberEnd::done) return;
  executor.move_pointers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::reset_program();
  fuzz::clear_scratch();
  std::string area = fuzz::scratch() + "area";
  if (mkdir(area.c_str(), 0755) != 0) return 0;

  RunSettings& s = fuzz::settings();
  uint8_t rules = in.byte();
  uint16_t flags = 0;
  if (rules & 1) flags |= kFlagKillSent;
  if (rules & 2) flags |= kFlagKillReceived;
  if (rules & 4) flags |= kFlagKeepEnds;
  if (rules & 8) flags |= kFlagByDays;
  if (rules & 16) flags |= kFlagRenumber;
  if (rules & 32) flags |= kFlagRelink;
  if (rules & 64) flags |= kFlagEchomail;
  s.verbose = (rules & 128) != 0;
  s.params.option_flags = flags;
  s.max_messages = int16_t(kLeastMaxMessages + in.byte());
  s.params.keep_first = in.byte();
  s.params.keep_last = int16_t(in.byte() + 1);
  s.params.days = int16_t(in.byte() + 1);
  uint8_t pointer_files = in.byte();
  if (pointer_files & 4) {
    s.params.option_flags |= kFlagThreshold;
    s.params.threshold = int16_t((pointer_files >> 4) + 1);
  }
  s.dry_run = (pointer_files & 8) != 0;
  if (pointer_files & 1) write_area_file("LASTREAD", in.bytes(in.word()));
  if (pointer_files & 2) {
    s.release_120 = true;
    write_area_file("LREAD.DAT", in.bytes(in.word()));
  }
  for (int files = 0; files < kMostFiles && !in.empty(); ++files) {
    std::string name = in.bytes(in.byte() & 31);
    for (char& c : name)
      if (c == '/' || c == '\0') c = '_';
    if (name.find('.') == std::string::npos) name += ".MSG";
    if (name == "." || name == ".." || name == "LASTREAD" || name == "LREAD.DAT") continue;
    write_area_file(name, in.bytes(in.word() & 0x3FF));
  }

  std::strcpy(s.message_path, (area + "\\").c_str());
  MessageTable table{static_cast<MessageEntry*>(std::calloc(size_t(s.max_messages), sizeof(MessageEntry))),
                     s.max_messages};
  maintain_area(s, &table);
  std::free(table.entry);
  return 0;
}
