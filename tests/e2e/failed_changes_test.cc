// Runs that meet a change they cannot make: a run that went on past a failure
// says so and ends with 11, never 0; a renumbering run that could not be
// carried through is refused before its first change, with 9, and changes
// nothing. The runs have the rights of an ordinary user, so that a file or
// directory without write permission is one the run may not change.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/e2e/live_system.h"
#include "tests/support/fault_run.h"
#include "tests/support/index_writer.h"

namespace {

const std::string kChecking = "Checking:\n";

Bytes user_record(const std::string& name, uint16_t pointer) {
  Bytes record(1024, 0);
  std::copy(name.begin(), name.end(), record.begin());
  put_i16(&record[256 + 2 * 3], pointer);
  return record;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> setup;  // after the fixture is open to everyone
  std::function<void()> arm;                  // faults, in the run's process
  int exit_code;
  std::string out;  // behind the banner and the command line's line
  bool out_begins = false;  // the output only begins with `out`
};

class FailedChanges : public testing::Test {
 protected:
  // Area 3 is AREA: messages 1 to 6, the sent 2 and 5 go, 3 and 6 carry
  // reply words; LASTREAD and USER.DAT point into it.
  static void fixture(const TempDir& dir, bool echomail = false) {
    make_dir(dir / "sys");
    make_dir(dir / "area");
    write_bytes(dir / "sys/SYSTEM03.DAT", system_record("AREA", echomail));
    write_index(dir / "sys/NUMBER.MDX", {{"00003", 0}});
    Bytes sysmsg(142, 0);
    sysmsg[118] = 4;
    for (char c : std::string("AREA")) sysmsg.push_back(uint8_t(c));
    write_bytes(dir / "sys/SYSMSG.DAT", sysmsg);
    for (int n = 1; n <= 6; ++n) {
      MessageFields fields;
      if (n == 2 || n == 5) fields.attribute = 0x0008;
      if (n == 3) fields.next_reply = 6;
      if (n == 6) fields.reply_to = 3;
      if (n == 1 && echomail) fields.next_reply = 4;
      write_message(dir / "area", std::to_string(n) + ".MSG", fields);
    }
    write_bytes(dir / "area/LASTREAD", words({6, 4}));
    write_bytes(dir / "area/LREAD.DAT", lread_record(1, 6, 4));
    write_bytes(dir / "USER.DAT", joined({user_record("Ann", 6), user_record("Bob", 3)}));
    open_to_everyone(dir.path());
  }

  static void check(const Case& c, bool echomail = false) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fixture(dir, echomail);
    if (c.setup) c.setup(dir);
    const Tree before = snapshot(dir.path());
    RunOptions options;
    options.cwd = dir.path();
    RunResult r = run_in_child(c.args, options, [&] {
      if (!become_ordinary_user()) _exit(124);
      if (c.arm) c.arm();
    });
    EXPECT_EQ(c.exit_code, r.exit_code);
    bool dry = std::find(c.args.begin(), c.args.end(), "--dry-run") != c.args.end();
    std::string out = kBanner + (dry ? "Dry run: nothing will be changed\n" : "") + kProcessing + c.out;
    if (c.out_begins) {
      EXPECT_EQ(out, r.out.substr(0, out.size()));
    } else {
      EXPECT_EQ(out, r.out);
    }
    if (c.exit_code == kExitRenumberRefused) {
      EXPECT_EQ(before, snapshot(dir.path())) << "a refusal changed the area";
    }
  }
};

void read_only(const std::string& path) { chmod(path.c_str(), 0444); }
void read_only_directory(const std::string& path) { chmod(path.c_str(), 0555); }

const std::vector<std::string> kRenumber = {"-Q", "-S", "-R", "-O", "sys", "3"};

TEST_F(FailedChanges, ARunPastAFailureEndsWith11) {
  const Case cases[] = {
      {"a read-only area directory, deleting only", {"-Q", "-S", "-O", "sys", "3"},
       [](const TempDir& d) { read_only_directory(d / "area"); }, nullptr, kExitChangeFailed,
       kChecking + "Can't delete AREA\\2.MSG\nCan't delete AREA\\5.MSG\n"},
      {"a deletion the host refuses, then cleared by the rename", kRenumber, nullptr,
       [] { arm_fault(HostCall::remove, 1, EIO); }, kExitChangeFailed, kChecking + "Can't delete AREA\\2.MSG\n\n"},
      // The first rename puts the run's journal in place.
      {"renames that fail", kRenumber, nullptr, [] { arm_fault(HostCall::rename, 2, EIO, true); },
       kExitChangeFailed, kChecking + "Could not rename AREA\\3.MSG to AREA\\2.MSG\n", true},
      // The first write is the journal's; its reads take LASTREAD and
      // USER.DAT before the update does.
      {"a header that cannot be written", kRenumber, nullptr, [] { arm_fault(HostCall::write, 2, EIO); },
       kExitChangeFailed, kChecking + "Can't write AREA\\2.MSG\n\n"},
      // An area nobody has read yet: no pointers to move, and no failure.
      {"a LASTREAD that is not there", kRenumber, [](const TempDir& d) { std::remove((d / "area/LASTREAD").c_str()); },
       nullptr, kExitDone, kChecking + "\n"},
      {"a LASTREAD that is there but cannot be opened", kRenumber, nullptr, [] { arm_fault(HostCall::open, 12, EIO); },
       kExitChangeFailed, kChecking + "Can't open AREA\\LASTREAD\n\n"},
      {"a LASTREAD that cannot be read", kRenumber, nullptr, [] { arm_fault(HostCall::read, 12, EIO); },
       kExitChangeFailed, kChecking + "Can't read AREA\\LASTREAD\n\n"},
      {"a LASTREAD pointer that cannot be written", {"-Q", "-F", "-S", "-R", "-O", "sys", "3"}, nullptr,
       [] { arm_fault(HostCall::write, 2, EIO); }, kExitChangeFailed, kChecking + "Can't write AREA\\LASTREAD\n\n"},
      // Refused before the first change: the users' words would otherwise
      // stay on numbers that no longer hold their messages.
      {"USER.DAT missing for an area named by number", kRenumber,
       [](const TempDir& d) { std::remove((d / "USER.DAT").c_str()); }, nullptr, kExitRenumberRefused,
       kChecking + "\nCouldn't find USER.DAT!!\n"},
      // The journal's write, LASTREAD's one write, then USER.DAT's batch.
      {"USER.DAT that cannot be written", {"-Q", "-F", "-S", "-R", "-O", "sys", "3"}, nullptr,
       [] { arm_fault(HostCall::write, 3, EIO); }, kExitChangeFailed, kChecking + "Error writing USER.DAT!!\n"},
      {"LREAD.DAT that cannot be rebuilt", {"-Q", "-2", "-S", "-R", "-O", "sys", "3"}, nullptr,
       [] { arm_fault(HostCall::create, 2, EIO); }, kExitChangeFailed, kChecking + "\nCan't write AREA\\LREAD.DAT\n"},
      // Failures that change nothing the run needed keep their codes.
      {"the same run without a failure", kRenumber, nullptr, nullptr, 0, kChecking + "\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(FailedChanges, AnEchomailHeaderThatCannotBeReadEndsWith11) {
  // 1.MSG too short for a header: the scan passes over it, and its rewrite
  // finds no header to read.
  check({"echomail 1.MSG without a header", kRenumber,
         [](const TempDir& d) { write_bytes(d / "area/1.MSG", Bytes(20, 'x')); }, nullptr, kExitChangeFailed,
         kChecking + "Can't open AREA\\1.MSG\n\n"},
        true);
}

TEST_F(FailedChanges, RenumberingThatCouldNotBeFinishedIsNotBegun) {
  const Case cases[] = {
      {"a read-only area directory", kRenumber, [](const TempDir& d) { read_only_directory(d / "area"); }, nullptr,
       kExitRenumberRefused, kChecking + "Renumbering skipped: AREA\\ can't be written\n"},
      {"the same in a dry run", {"--dry-run", "-Q", "-S", "-R", "-O", "sys", "3"},
       [](const TempDir& d) { read_only_directory(d / "area"); }, nullptr, kExitRenumberRefused,
       kChecking + "Renumbering skipped: AREA\\ can't be written\n"},
      {"a read-only message whose header is relinked", kRenumber, [](const TempDir& d) { read_only(d / "area/6.MSG"); },
       nullptr, kExitRenumberRefused, kChecking + "Renumbering skipped: AREA\\6.MSG can't be written\n"},
      {"a read-only LASTREAD", kRenumber, [](const TempDir& d) { read_only(d / "area/LASTREAD"); }, nullptr,
       kExitRenumberRefused, kChecking + "Renumbering skipped: AREA\\LASTREAD can't be written\n"},
      {"a read-only USER.DAT", kRenumber, [](const TempDir& d) { read_only(d / "USER.DAT"); }, nullptr,
       kExitRenumberRefused, kChecking + "Renumbering skipped: USER.DAT can't be written\n"},
      {"a read-only LREAD.DAT", {"-Q", "-2", "-S", "-R", "-O", "sys", "3"},
       [](const TempDir& d) { read_only(d / "area/LREAD.DAT"); }, nullptr, kExitRenumberRefused,
       kChecking + "Renumbering skipped: AREA\\LREAD.DAT can't be written\n"},
      {"the host saying no", kRenumber, nullptr, [] { arm_fault(HostCall::probe, 1, EROFS); },
       kExitRenumberRefused, kChecking + "Renumbering skipped: AREA\\ can't be written\n"},
      // What the run will not change may be read-only.
      {"read-only files without reply words", {"-Q", "-F", "-S", "-R", "-O", "sys", "3"},
       [](const TempDir& d) {
         for (int n = 1; n <= 6; ++n) read_only(d / ("area/" + std::to_string(n) + ".MSG"));
       },
       nullptr, 0, kChecking + "\n"},
      {"a read-only USER.DAT for an area named by its directory", {"-Q", "-S", "-R", "area"},
       [](const TempDir& d) { read_only(d / "USER.DAT"); }, nullptr, 0, " not found.....\n" + kChecking},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(FailedChanges, AReadOnlyAreaWithNothingToRenumberIsNoObstacle) {
  // No message goes, no reply word is rewritten and every name stays.
  check({"nothing to change", {"-Q", "-F", "-R", "-O", "sys", "3"},
         [](const TempDir& d) {
           read_only_directory(d / "area");
           read_only(d / "area/LASTREAD");
         },
         nullptr, 0, kChecking + ""});
}

TEST_F(FailedChanges, AnEchomailMessageOneThatCannotBeWrittenRefuses) {
  check({"read-only echomail 1.MSG", kRenumber, [](const TempDir& d) { read_only(d / "area/1.MSG"); }, nullptr,
         kExitRenumberRefused, kChecking + "Renumbering skipped: AREA\\1.MSG can't be written\n"},
        true);
}

// A file's length that cannot be learnt is a failed read of that file, not
// an empty file passed over in silence.
TEST_F(FailedChanges, ALengthThatCannotBeLearntIsAFailedRead) {
  bool lastread = false, users = false;
  sweep_faults(Sweep("failing fstat", 60), [&](int nth, bool& struck) {
    TempDir dir;
    fixture(dir);
    RunOptions options;
    options.cwd = dir.path();
    FaultRun run = run_with_fault(kRenumber, options, [nth] { arm_fault(HostCall::fstat, nth, EIO); });
    struck = run.fired != 0;
    if (!struck) return;
    const std::string& out = run.result.out;
    if (out.find("Can't read AREA\\LASTREAD\n") != std::string::npos) {
      lastread = true;
      EXPECT_EQ(kExitChangeFailed, run.result.exit_code);
    }
    if (out.find("Error reading USER.DAT!!\n") != std::string::npos) {
      users = true;
      EXPECT_EQ(kExitChangeFailed, run.result.exit_code);
    }
  });
  EXPECT_TRUE(lastread);
  EXPECT_TRUE(users);
}

}  // namespace
