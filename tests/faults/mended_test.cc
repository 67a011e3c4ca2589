// Losses that the fault sweeps found, each pinned down by whole runs: reads
// cut short by an error that passed for the end of a file (USER.DAT, the
// directory text of SYSMSG.DAT), a rebuild of LREAD.DAT cut short whose only
// copy of the pointers was about to be deleted, and message 1 of an echomail
// area unread in the scan whose links were overwritten with zeros.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/e2e/e2e.h"
#include "tests/support/fault_run.h"
#include "tests/support/index_writer.h"

namespace {

class Mended : public testing::Test {
 protected:
  void SetUp() override {
    make_dir(dir_ / "area");
    make_dir(dir_ / "sys");
  }
  RunOptions options() const {
    RunOptions o;
    o.cwd = dir_.path();
    return o;
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  TempDir dir_;
};

Bytes user_record(const std::string& name, int area, uint16_t pointer) {
  Bytes record(1024, 0);
  std::copy(name.begin(), name.end(), record.begin());
  put_i16(&record[256 + 2 * area], pointer);
  return record;
}

// A USER.DAT read that an error cuts short of a whole record, with records
// still in the file, used to end the update as if the file had ended:
// nothing was reported, and the users behind it kept their old pointers.
TEST_F(Mended, AUserFileReadCutShortIsReported) {
  write_bytes(path("sys/SYSTEM07.DAT"), system_record("AREA"));
  write_message(path("area"), "1.MSG");
  write_message(path("area"), "3.MSG");
  Bytes users = user_record("Ann", 7, 3);
  Bytes bob = user_record("Bob", 7, 3);
  users.insert(users.end(), bob.begin(), bob.end());
  write_bytes(path("USER.DAT"), users);
  // Reads: the area record, the two headers, USER.DAT for the journal, then
  // USER.DAT for the update.
  FaultRun run = run_with_fault({"-Q", "-R", "-F", "-O", "sys", "7"}, options(),
                                [] { arm_short_transfer(HostCall::read, 5, 100); });
  EXPECT_EQ(1, run.fired);
  EXPECT_EQ(kExitChangeFailed, run.result.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Checking:\nError reading USER.DAT!!\n", run.result.out);
  EXPECT_EQ(users, read_bytes(path("USER.DAT")));

  // At the true end of the file a piece shorter than a record is still no
  // failure.
  Bytes with_tail = users;
  with_tail.resize(users.size() + 10, 0x5A);
  write_bytes(path("USER.DAT"), with_tail);
  write_message(path("area"), "4.MSG");
  // The failed update kept the run's journal: the next run finishes it first.
  RunResult clean = run_with_fault({"-Q", "-R", "-F", "-O", "sys", "7"}, options(), [] {}).result;
  EXPECT_EQ(kBanner + kProcessing + "Completing the interrupted run recorded in AREA\\KELPIE.JNL\n\n" +
                "Checking:\n\n",
            clean.out);
  put_i16(&with_tail[256 + 14], 2);
  put_i16(&with_tail[1024 + 256 + 14], 2);
  EXPECT_EQ(with_tail, read_bytes(path("USER.DAT")));
}

// A SYSMSG.DAT whose one record, at offset 0, names the directory AREA.
Bytes sysmsg_naming_area() {
  Bytes sysmsg(142, 0);
  sysmsg[118] = 4;
  for (char c : std::string("AREA")) sysmsg.push_back(uint8_t(c));
  return sysmsg;
}

// A SYSMSG.DAT directory text that a read error cuts short named another
// directory ("A" for "AREA"), and the run went on there.
TEST_F(Mended, ADirectoryTextCutShortIsAReadError) {
  write_index(path("sys/NUMBER.MDX"), {{"00007", 0}});
  Bytes sysmsg = sysmsg_naming_area();
  write_bytes(path("sys/SYSMSG.DAT"), sysmsg);
  make_dir(path("A"));
  write_message(path("A"), "2.MSG");
  // Every read cut short: the index's, the fixed part's and the text's.
  int read_errors = 0;
  sweep_faults(Sweep("short reads", 20), [&](int nth, bool& struck) {
    FaultRun run = run_with_fault({"-Q", "-2", "-R", "-O", "sys", "7"}, options(),
                                  [nth] { arm_short_transfer(HostCall::read, nth, 1); });
    struck = run.fired != 0;
    if (!struck) return;
    EXPECT_EQ(3, run.result.exit_code);
    EXPECT_EQ(std::string::npos, run.result.out.find("Checking")) << run.result.out;
    read_errors += run.result.out == kBanner + kProcessing + "Error reading sys\\SYSMSG.DAT!!\n";
  });
  EXPECT_EQ(2, read_errors);
  EXPECT_TRUE(file_exists(path("A/2.MSG")));

  // A text that the file itself ends inside keeps its zeros, as before.
  sysmsg.resize(142 + 2);
  write_bytes(path("sys/SYSMSG.DAT"), sysmsg);
  FaultRun run = run_with_fault({"-Q", "-2", "-O", "sys", "7"}, options(), [] {});
  EXPECT_EQ(5, run.result.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Can't find path AR\n\n", run.result.out);
}

// A run ended right after renaming LREAD.DAT to LREAD.OLD leaves the
// pointers in LREAD.OLD alone. The next run that renumbered deleted that
// file and made an empty LREAD.DAT; it now rebuilds from it.
TEST_F(Mended, ALeftOverLreadOldIsRebuiltFrom) {
  write_index(path("sys/NUMBER.MDX"), {{"00007", 0}});
  Bytes sysmsg = sysmsg_naming_area();
  write_bytes(path("sys/SYSMSG.DAT"), sysmsg);
  for (int n : {1, 2, 4, 6}) write_message(path("area"), std::to_string(n) + ".MSG");
  Bytes old_pointers = joined({lread_record(0xA1A2A3A4, 6, 4), lread_record(2, 1, 1), lread_record(3, 0, 5)});
  write_bytes(path("area/LREAD.OLD"), old_pointers);

  // A dry run reads the pointers from it too, and changes nothing. The
  // system here has no USER.DAT, and says so.
  FaultRun run = run_with_fault({"-Q", "-2", "-R", "-O", "sys", "7", "--dry-run", "--no-user-file"}, options(), [] {});
  EXPECT_EQ(kExitDone, run.result.exit_code);
  EXPECT_NE(std::string::npos, run.result.out.find("Would rebuild AREA\\LREAD.DAT: 2 records kept, 1 dropped\n"))
      << run.result.out;
  EXPECT_EQ(std::string::npos, run.result.out.find("LREAD.OLD")) << run.result.out;
  EXPECT_EQ(old_pointers, read_bytes(path("area/LREAD.OLD")));
  EXPECT_FALSE(file_exists(path("area/LREAD.DAT")));

  run = run_with_fault({"-Q", "-2", "-R", "-O", "sys", "7", "--no-user-file"}, options(), [] {});
  EXPECT_EQ(kExitDone, run.result.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Checking:\n", run.result.out);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "LREAD.DAT"}), list_dir(path("area")));
  Bytes rebuilt = lread_record(0xA1A2A3A4, 4, 3);
  Bytes second = lread_record(3, 3, 3);
  rebuilt.insert(rebuilt.end(), second.begin(), second.end());
  EXPECT_EQ(rebuilt, read_bytes(path("area/LREAD.DAT")));

  // Beside an LREAD.DAT, an LREAD.OLD is stale and goes, as always.
  write_message(path("area"), "9.MSG");
  write_text(path("area/LREAD.OLD"), "stale");
  run = run_with_fault({"-Q", "-2", "-R", "-O", "sys", "7", "--no-user-file"}, options(), [] {});
  EXPECT_EQ(kExitDone, run.result.exit_code);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "LREAD.DAT"}), list_dir(path("area")));
  EXPECT_EQ(rebuilt, read_bytes(path("area/LREAD.DAT")));
}

// When the scan could not read 1.MSG of an echomail area, its entry is
// empty, and the rewrite of message 1 put the entry's zeros over the reply
// words of a file that reads well by then.
TEST_F(Mended, MessageOneUnreadInTheScanKeepsItsLinks) {
  write_bytes(path("sys/SYSTEM07.DAT"), system_record("AREA", true));
  MessageFields first;
  first.next_reply = 4;
  first.text = "first";
  Bytes one = write_message(path("area"), "1.MSG", first);
  write_message(path("area"), "2.MSG");
  write_message(path("area"), "4.MSG");
  Bytes relinked = with_links(one, 0, 3);
  // Opens: the area record, then the three messages in directory order.
  // An unreadable 2.MSG stops the renumbering, an unreadable 4.MSG leaves
  // nothing to relink; an unreadable 1.MSG must keep its links.
  for (int nth = 2; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    write_bytes(path("area/1.MSG"), one);
    for (const char* name : {"2.MSG", "3.MSG", "4.MSG"}) std::remove(path(std::string("area/") + name).c_str());
    write_message(path("area"), "2.MSG");
    write_message(path("area"), "4.MSG");
    FaultRun run =
        run_with_fault({"-Q", "-R", "-O", "sys", "7"}, options(), [nth] { arm_fault(HostCall::open, nth, EIO); });
    EXPECT_EQ(1, run.fired);
    Bytes now = read_bytes(path("area/1.MSG"));
    EXPECT_TRUE(now == one || now == relinked)
        << "reply to " << get_i16(&now[184]) << ", next " << get_i16(&now[188]);
  }
}

}  // namespace
