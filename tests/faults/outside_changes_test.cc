// Another process changing the message directory while a run renumbers it,
// at chosen host calls of the run (the fault table's action rows): a name it
// makes is never replaced, in any letter case, and a message it adds is left
// as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/fault_run.h"
#include "tests/support/test_support.h"

namespace {

// What the other process writes, and where; set before each run.
std::string planted_path;
Bytes planted_bytes;

void plant() { write_bytes(planted_path, planted_bytes); }

struct Area {
  TempDir dir;
  std::string area = dir / "area";
  Bytes one, three, five;
  // 1, 2 (sent: deleted by -S), 3, 5: the run deletes 2 and moves 3 -> 2 and
  // 5 -> 3.
  explicit Area(bool lower) {
    make_dir(area);
    const char* ext = lower ? ".msg" : ".MSG";
    one = write_message(area, std::string("1") + ext);
    write_message(area, std::string("2") + ext, {0, 0, 0x0008, 0, "sent"});
    three = write_message(area, std::string("3") + ext);
    five = write_message(area, std::string("5") + ext);
    write_bytes(area + "/LASTREAD", Bytes{5, 0, 3, 0});
  }
  FaultRun run(const std::function<void()>& arm) {
    RunOptions options;
    options.cwd = dir.path();
    return run_with_fault({"-Q", "-S", "-R", "area"}, options, arm);
  }
};

TEST(OutsideChanges, ANameMadeInAnotherLetterCaseIsNeverReplaced) {
  const struct {
    const char* what;
    bool lower;
    HostCall call;  // the other process acts right before the first such call
    int nth;        // of a message file (the first rename is the journal's)
    const char* name;
    int exit_code;
    std::vector<std::string> names;
  } cases[] = {
      // Made while the deletions go on: the check before the renames sees it
      // and nothing is renamed.
      {"at the deletion, upper-case area", false, HostCall::remove, 1, "2.msg", 9,
       {"1.MSG", "2.msg", "3.MSG", "5.MSG", "LASTREAD"}},
      {"at the deletion, lower-case area", true, HostCall::remove, 1, "2.MSG", 9,
       {"1.msg", "2.MSG", "3.msg", "5.msg", "LASTREAD"}},
      // Made at the last moment, after every check: the rename makes its own
      // name beside it, and neither file is lost.
      {"right before the rename", false, HostCall::rename, 2, "2.msg", 0,
       {"1.MSG", "2.MSG", "2.msg", "3.MSG", "LASTREAD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Area a(c.lower);
    planted_path = a.area + "/" + c.name;
    planted_bytes = message_bytes({0, 0, 0, 0, "from elsewhere"});
    HostCall call = c.call;
    int nth = c.nth;
    FaultRun run = a.run([call, nth] { arm_action(call, nth, plant); });
    EXPECT_EQ(1, run.fired);
    EXPECT_EQ(c.exit_code, run.result.exit_code) << run.result.out;
    EXPECT_EQ(c.names, list_dir(a.area));
    EXPECT_EQ(planted_bytes, read_bytes(planted_path));
    EXPECT_EQ(a.one, read_bytes(a.area + (c.lower ? "/1.msg" : "/1.MSG")));
  }
}

TEST(OutsideChanges, AMessageAddedDuringTheRunIsLeftIntact) {
  for (bool lower : {false, true}) {
    for (HostCall call : {HostCall::open, HostCall::remove, HostCall::rename}) {
      SCOPED_TRACE(std::string(lower ? "lower" : "upper") + " case, before call " + std::to_string(int(call)));
      Area a(lower);
      // A tosser adds the next number.
      planted_path = a.area + (lower ? "/6.msg" : "/6.MSG");
      planted_bytes = message_bytes({0, 0, 0, 0, "just tossed"});
      FaultRun run = a.run([call] { arm_action(call, 1, plant); });
      EXPECT_EQ(1, run.fired);
      EXPECT_EQ(0, run.result.exit_code) << run.result.out;
      EXPECT_EQ(planted_bytes, read_bytes(planted_path));
      const char* ext = lower ? ".msg" : ".MSG";
      EXPECT_EQ((std::vector<std::string>{std::string("1") + ext, std::string("2") + ext, std::string("3") + ext,
                                          std::string("6") + ext, "LASTREAD"}),
                list_dir(a.area));
      EXPECT_EQ(a.three, read_bytes(a.area + "/2" + ext));
      EXPECT_EQ(a.five, read_bytes(a.area + "/3" + ext));
      EXPECT_EQ((Bytes{3, 0, 2, 0}), read_bytes(a.area + "/LASTREAD"));
    }
  }
}

}  // namespace
