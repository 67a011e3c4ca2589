// Whole maintenance runs on fixture areas: selection, deletion, renumbering
// and relinking, the last-read files, and the runs that stop on the way.
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/e2e/e2e.h"
#include "tests/support/fault_run.h"
#include "tests/support/index_writer.h"

namespace {

// The name fills the start of the record, and the pointer for an area is a 16-bit word at 256 + 2
// * area, so area 12 lands at byte 280. The range is not checked here: an area outside 0 to 383
// would put the word outside the 1024 bytes.
Bytes user_record(const std::string& name, int area, uint16_t pointer) {
  Bytes record(1024, 0);
  std::copy(name.begin(), name.end(), record.begin());
  put_i16(&record[256 + 2 * area], pointer);
  return record;
}

// The area is a directory named "area" on disk, while the runs reach it as "area" on the command
// line or as "AREA" through system files. The tests therefore also depend on names being matched
// without regard to case.
class AreaRun : public KelpieRun {
 protected:
  void SetUp() override { make_dir(area_); }

  // Messages 1..count; `sent` ones carry the sent attribute.
  std::map<int, Bytes> write_area(int count, std::initializer_list<int> sent = {}) {
    // Messages are keyed by the number they had before the run, so a test can look for m[6] in
    // 5.MSG after renumbering. A test that rewrites one of these files has to replace its map
    // entry as well, or it would compare against stale bytes.
    std::map<int, Bytes> messages;
    for (int n = 1; n <= count; ++n) {
      MessageFields fields;
      for (int s : sent)
        if (s == n) fields.attribute = 0x0008;
      messages[n] = write_message(area_, std::to_string(n) + ".MSG", fields);
    }
    return messages;
  }

  std::string file(const std::string& name) const { return area_ + "/" + name; }

  // dir_ is inherited, so it is already constructed when this initializer runs. Only the name is
  // made here; the directory itself appears in SetUp.
  std::string area_ = dir_ / "area";
};

// Deleting message 5 closes one gap: 1 to 4 keep their numbers and 6 to 10 each move down by one.
// Links and last-read pointers have to follow the same mapping.
TEST_F(AreaRun, DeletesRenumbersRelinksAndMovesTheLastReadPointers) {
  std::map<int, Bytes> m = write_area(10, {5});
  // Message 3 replies to 1 and has 8 as its next reply, and message 8 replies back to 3. One link
  // thus crosses the gap and has to change from 8 to 7, while the other two point below it and
  // keep their values.
  m[3] = write_message(area_, "3.MSG", {0, 1, 0, 8, ""});
  m[8] = write_message(area_, "8.MSG", {0, 3, 0, 0, ""});
  // These words cover the pointer cases: 10 follows its message to 9, 5 names the deleted message
  // and falls back to 4, and 3 stays. The values 0 and -2 name no message; they are kept as they
  // are and get no line in the report.
  write_bytes(file("LASTREAD"), words({10, 5, 3, 0, -2}));
  Bytes users = user_record("Somebody", 0, 10);
  write_bytes(path("USER.DAT"), users);

  RunResult r = run({"-S", "-R", "area"});
  EXPECT_EQ(0, r.exit_code);
  Report report;
  report.renumber = true;
  report.sent = true;
  report.message_path = "AREA\\";
  EXPECT_EQ(kBanner + kProcessing + no_echo_control("AREA\\") + report.text() +
                "Checking messages in AREA\\\n"
                "Checking:\n"
                "Max message number found: 10\n"
                "Number of messages found: 10\n"
                "Sorting message array...\n"
                "Marking messages that have been sent........\n"
                "Counting messages to be killed....\n"
                "Killing 1 messages....\n"
                "Renumbering & Relinking Messages........\n"
                "Updating AREA\\LASTREAD:\n"
                " 10 ->9\n"
                " 5 ->4\n"
                " 3 ->3\n",
            r.out);

  // The vectors are compared element by element, so the expected names have to stand in byte
  // order, with digits before letters.
  std::vector<std::string> names = {"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG",
                                    "6.MSG", "7.MSG", "8.MSG", "9.MSG", "LASTREAD"};
  EXPECT_EQ(names, list_dir(area_));
  // Messages without links must come through byte for byte, whether they kept their number, as
  // here, or were renamed, as below.
  for (int n : {1, 2, 4}) EXPECT_EQ(m[n], read_bytes(file(std::to_string(n) + ".MSG")));
  EXPECT_EQ(with_links(m[3], 1, 7), read_bytes(file("3.MSG")));
  EXPECT_EQ(m[6], read_bytes(file("5.MSG")));
  EXPECT_EQ(m[7], read_bytes(file("6.MSG")));
  EXPECT_EQ(with_links(m[8], 3, 0), read_bytes(file("7.MSG")));
  EXPECT_EQ(m[9], read_bytes(file("8.MSG")));
  EXPECT_EQ(m[10], read_bytes(file("9.MSG")));
  EXPECT_EQ(words({9, 4, 3, 0, -2}), read_bytes(file("LASTREAD")));
  EXPECT_EQ(users, read_bytes(path("USER.DAT")));  // an area named by directory only
}

// Messages 1 and 5 are both marked sent, but only 5 is killed because the area is echomail. The
// survivors 1, 2 and 8 become 1, 2 and 3.
TEST_F(AreaRun, AnEchomailAreaKeepsItsFirstMessageAndUpdatesTheUsers) {
  make_dir(path("sys"));
  // The file name carries the area number as two hexadecimal digits, so area 12 is looked up in
  // SYSTEM0C.DAT. The second argument sets the echomail flag, which brings the extra "Treating
  // area as ECHOMAIL" line and the protection of message 1.
  write_bytes(path("sys/SYSTEM0C.DAT"), system_record("AREA", true));
  std::map<int, Bytes> m;
  m[1] = write_message(area_, "1.MSG", {0x0008, 5, 0x0008, 8, ""});  // sent, but never deleted
  m[2] = write_message(area_, "2.MSG");
  m[5] = write_message(area_, "5.MSG", {0, 0, 0x0008, 0, ""});
  m[8] = write_message(area_, "8.MSG");
  // The pointer 8 moves to 3, and 5 falls back to 2 because its message is deleted. The pointer 1
  // is reported as 0 in this echomail run, although message 1 itself stays in place.
  write_bytes(file("LASTREAD"), words({8, 5, 1}));
  Bytes users = user_record("Ann", 12, 5);
  Bytes other = user_record("Ben", 12, 0);
  // The file is two records of 1024 bytes, one behind the other. Ben's pointer of 0 shows that a
  // user without a position in the area is left alone, so his record is reused in the expected
  // file.
  write_bytes(path("USER.DAT"), [&] {
    Bytes all = users;
    all.insert(all.end(), other.begin(), other.end());
    return all;
  }());

  RunResult r = run({"-S", "-R", "-O", "sys", "12"});
  EXPECT_EQ(0, r.exit_code);
  Report report;
  report.renumber = true;
  report.sent = true;
  report.system_path = "sys\\";
  report.message_path = "AREA";
  EXPECT_EQ(kBanner + kProcessing + report.text() +
                "Treating area as ECHOMAIL....\n"
                "Checking messages in AREA\\\n"
                "Checking:\n"
                "Max message number found: 8\n"
                "Number of messages found: 4\n"
                "Sorting message array...\n"
                "Marking messages that have been sent........\n"
                "Counting messages to be killed....\n"
                "Killing 1 messages....\n"
                "Renumbering & Relinking Messages........\n"
                "Updating AREA\\LASTREAD:\n"
                " 8 ->3\n"
                " 5 ->2\n"
                " 1 ->0\n"
                "Updating USER records..........\n"
                "\n",
            r.out);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "LASTREAD"}), list_dir(area_));
  // Message 1: reply to 5 (deleted) names the highest survivor not above it.
  EXPECT_EQ(with_links(m[1], 2, 3), read_bytes(file("1.MSG")));
  EXPECT_EQ(m[2], read_bytes(file("2.MSG")));
  EXPECT_EQ(m[8], read_bytes(file("3.MSG")));
  // Ann's pointer named message 5, which is gone. It drops to the highest survivor below it,
  // message 2, just as the LASTREAD word does.
  Bytes expected_users = user_record("Ann", 12, 2);
  expected_users.insert(expected_users.end(), other.begin(), other.end());
  EXPECT_EQ(expected_users, read_bytes(path("USER.DAT")));
}

// Two messages are marked and the threshold is 3, so the run ends before it deletes or renumbers.
// That is a normal end with exit code 0, not a failure.
TEST_F(AreaRun, TheThresholdStopsARunWithTooFewMarked) {
  std::map<int, Bytes> m = write_area(4, {2, 4});
  RunResult r = run({"-Q", "-S", "-R", "-T3", "area"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\nFewer than 3 messages to delete (2) - terminating\n",
            r.out);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(m[n], read_bytes(file(std::to_string(n) + ".MSG")));

  // The first run left the area untouched, so the same files serve again with a threshold of 2.
  // Without -R the gap left by message 2 remains and message 3 keeps its name.
  r = run({"-Q", "-S", "-T2", "area"});  // equal to the threshold: deletion goes ahead
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "3.MSG"}), list_dir(area_));
}

// The quiet option is given with a slash here and with a dash elsewhere; both forms have to work.
// The work is still done in silence: message 1 goes, 3 becomes 2, and the LASTREAD word follows
// it.
TEST_F(AreaRun, QuietModeLeavesOnlyTheLinesPrintedInEveryCase) {
  write_area(3, {1});
  write_bytes(file("LASTREAD"), words({3}));
  RunResult r = run({"/Q", "-S", "-R", "area"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\n", r.out);
  EXPECT_EQ(words({2}), read_bytes(file("LASTREAD")));
}

// The clock is faked so that the cutoff, 30 days back, is a fixed day. Message 2 is dated one day
// before the cutoff and is deleted, while message 3 is dated on the cutoff day itself and stays,
// which pins the comparison as strictly older.
TEST_F(AreaRun, OldMessagesAreMarkedByTheirHeaderDate) {
  write_message(area_, "1.MSG", {dos_date(1999, 12, 31), 0, 0, 0, ""});
  write_message(area_, "2.MSG", {dos_date(2026, 11, 21), 0, 0, 0, ""});
  Bytes kept = write_message(area_, "3.MSG", {dos_date(2026, 11, 22), 0, 0, 0, ""});
  RunOptions at_noon;
  at_noon.faketime = "2026-12-22 12:00:00";
  RunResult r = run({"-D30", "area"}, at_noon);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos,
            r.out.find("Marking old messages....\nKill older than: 11-22-2026\nCounting messages to be killed....\n"
                       "Killing 2 messages....\n"))
      << r.out;
  EXPECT_EQ((std::vector<std::string>{"3.MSG"}), list_dir(area_));
  EXPECT_EQ(kept, read_bytes(file("3.MSG")));
}

// A requested maximum of 50 is raised to 100, so 100.MSG is accepted and the first run ends with
// 0. Adding 101.MSG then ends the second run with code 7 before the file is changed.
TEST_F(AreaRun, AMessageNumberAboveTheMaximumChangesNothing) {
  write_message(area_, "100.MSG");
  RunResult r = run({"-Q", "-M50", "-K", "area"});  // M is kept at 100 at least
  EXPECT_EQ(0, r.exit_code);
  Bytes high = write_message(area_, "101.MSG", {0, 0, 0x0004, 0, ""});
  r = run({"-Q", "-M50", "-K", "-R", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\nMessage number 101 exceeds max limit\n", r.out);
  EXPECT_EQ(high, read_bytes(file("101.MSG")));
}

// 7.MSG and 07.MSG are different names for the same number, so one mapping from old to new numbers
// cannot tell them apart. The run refuses with code 9 before the first rename, and the LASTREAD
// word still names 7.
TEST_F(AreaRun, RenumberingThatWouldLoseAMessageIsRefused) {
  std::map<int, Bytes> m = write_area(2);
  Bytes seven = write_message(area_, "7.MSG");
  write_message(area_, "07.MSG");
  write_bytes(file("LASTREAD"), words({7}));
  RunResult r = run({"-Q", "-R", "area"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\n"
                "Renumbering skipped: message number 7 is held by two files\n",
            r.out);
  EXPECT_EQ((std::vector<std::string>{"07.MSG", "1.MSG", "2.MSG", "7.MSG", "LASTREAD"}), list_dir(area_));
  EXPECT_EQ(words({7}), read_bytes(file("LASTREAD")));
}

// The environment variable maps drive C to the test's directory, so c:\area resolves to the
// fixture's area. The first run closes the gap 3 to 2; the second adds 5.MSG, which becomes 3.
TEST_F(AreaRun, DriveLettersAndAbsolutePathsNameTheArea) {
  write_area(1);
  write_message(area_, "3.MSG");
  write_bytes(file("LASTREAD"), words({}));
  RunOptions drive;
  drive.env = {{"KELPIE_DRIVE_C", dir_.path()}};
  RunResult r = run({"-Q", "-R", "c:\\area"}, drive);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "LASTREAD"}), list_dir(area_));

  write_message(area_, "5.MSG");
  r = run({"-Q", "-R", area_});  // "/tmp/..." is a path, not the option letter after "/"
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "LASTREAD"}), list_dir(area_));
}

// Both the extension and the LASTREAD name are in lower case on disk. The renamed file has to take
// the same case, 4.msg to 2.msg, and the existing lastread has to be updated rather than a second
// file made beside it.
TEST_F(AreaRun, ALowerCaseAreaStaysLowerCase) {
  write_message(area_, "1.msg");
  Bytes four = write_message(area_, "4.msg");
  write_bytes(file("lastread"), words({4}));
  RunResult r = run({"-Q", "-R", "area"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ((std::vector<std::string>{"1.msg", "2.msg", "lastread"}), list_dir(area_));
  EXPECT_EQ(four, read_bytes(file("2.msg")));
  EXPECT_EQ(words({2}), read_bytes(file("lastread")));
}

// A run whose renames fail part way keeps every message under some name.
// (The first rename is the one that puts the run's journal in place.)
TEST_F(AreaRun, FailingRenamesLoseNoMessage) {
  // The sweep repeats the scenario with a later rename failing in each round. The callback sets
  // struck to report whether the armed failure was met, and a round that meets none has to end
  // with exit code 0.
  sweep_faults(Sweep("failing renames", 10).from(2), [](int nth, bool& struck) {
    // A fresh directory is needed for each round, since a run that fails part way can leave
    // messages under names the next round does not expect.
    TempDir dir;
    std::string area = dir / "area";
    make_dir(area);
    std::vector<Bytes> texts;
    for (int n : {1, 3, 4, 6}) texts.push_back(write_message(area, std::to_string(n) + ".MSG"));
    write_bytes(area + "/LASTREAD", words({}));
    RunOptions options;
    options.cwd = dir.path();
    // The fault is armed through the callback given to run_in_child, so it acts on the run and not
    // on the file calls the test makes itself. Closing the gaps takes the renames 3 to 2, 4 to 3
    // and 6 to 4.
    RunResult r = run_in_child({"-Q", "-R", "area"}, options, [nth] { arm_fault(HostCall::rename, nth, EACCES); });
    std::vector<Bytes> found;
    for (const std::string& name : list_dir(area)) found.push_back(read_bytes(area + "/" + name));
    // The search is by content and ignores the names, because after a failed rename a message may
    // rightly sit under its old name, its new one or another.
    for (const Bytes& text : texts) EXPECT_NE(found.end(), std::find(found.begin(), found.end(), text));
    struck = r.out.find("Could not rename") != std::string::npos;
    // A run that went on past a failed rename does not end as a good one.
    EXPECT_EQ(struck ? kExitChangeFailed : 0, r.exit_code);
  });
}

}  // namespace

namespace {

// A SYSMSG.DAT whose record for the area lies at `offset`.
Bytes sysmsg_file(long offset, const std::string& directory, bool echomail) {
  // The bytes before the record are filled with 0xEE, so a lookup that ignores the offset reads
  // junk instead of zeros. For offset 300 and "AREA" the file is 300 + 142 + 4 + 1 = 447 bytes
  // long.
  Bytes file(size_t(offset) + 142, 0xEE);
  // This pointer is good only until the insert below, which may move the buffer. The fixed fields
  // therefore have to be filled in before the directory text is added.
  uint8_t* record = &file[size_t(offset)];
  std::fill(record, record + 142, 0);
  put_i16(record + 94, echomail ? 0x0020 : 0);
  record[118] = uint8_t(directory.size());
  file.insert(file.end(), directory.begin(), directory.end());
  file.push_back('X');  // no zero byte needed behind the text
  return file;
}

using Release120Run = AreaRun;

TEST_F(Release120Run, AreaThroughTheIndexUpdatesLastreadAndLread) {
  make_dir(path("sys"));
  // Keys are area numbers padded to five digits, and values are byte offsets into SYSMSG.DAT. The
  // neighbours 00007 and 00301 make sure the lookup finds the exact key; the offset 300 matches
  // the record written next.
  write_index(path("sys/NUMBER.MDX"), {{"00007", 10}, {"00300", 300}, {"00301", 9000}});
  write_bytes(path("sys/SYSMSG.DAT"), sysmsg_file(300, "AREA", false));
  for (int n : {1, 2, 4, 6}) write_message(area_, std::to_string(n) + ".MSG");
  write_bytes(file("LASTREAD"), words({6}));
  // Messages 1, 2, 4 and 6 become 1 to 4. The pointers 6 and 4 turn into 4 and 3, and the record
  // with 0 and 5 comes out as 3 and 3. The record with 1 and 1 is dropped, as are the three
  // trailing bytes that make no whole record.
  write_bytes(file("lread.dat"), joined({lread_record(0xA1A2A3A4, 6, 4), lread_record(2, 1, 1),
                                         lread_record(3, 0, 5), Bytes{1, 2, 3}}));
  Bytes users = user_record("Ann", 0, 6);
  write_bytes(path("USER.DAT"), users);

  RunResult r = run({"-Q", "-2", "-R", "-O", "sys", "300"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Checking:\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "LASTREAD", "lread.dat"}), list_dir(area_));
  EXPECT_EQ(words({4}), read_bytes(file("LASTREAD")));
  EXPECT_EQ(joined({lread_record(0xA1A2A3A4, 4, 3), lread_record(3, 3, 3)}), read_bytes(file("lread.dat")));
  EXPECT_EQ(users, read_bytes(path("USER.DAT")));  // area 300 has no word there
}

// The steps build on each other by adding one file at a time: no index, an index without the key,
// a key whose SYSMSG.DAT is absent, and finally a complete lookup that ends with 0.
TEST_F(Release120Run, FailedLookupsEndWithCode3) {
  make_dir(path("sys"));
  RunResult r = run({"-2", "-O", "sys", "7"});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing +
                "context: opening btree file for read/write, function: cbopen\ncannot open a btree file\n",
            r.out);

  write_index(path("sys/NUMBER.MDX"), {{"00007", 10}});
  r = run({"-2", "-O", "sys", "8"});  // no key: nothing printed
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing, r.out);

  r = run({"-2", "-O", "sys", "7"});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "\nFailed to open sys\\SYSMSG.DAT\n", r.out);

  // The offset has to be the 10 stored in the index for area 7, or the lookup would read the
  // filler instead of the record.
  write_bytes(path("sys/SYSMSG.DAT"), sysmsg_file(10, "AREA", true));
  r = run({"-2", "-Q", "-O", "sys", "7"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Checking:\n", r.out);
}

}  // namespace

namespace {

// Message 1 is marked sent and both -S and -R are given, so a run that treated the failed search
// as an empty or partial list could do damage. It has to end with code 5 and leave the three
// messages as they were.
TEST_F(AreaRun, ADirectoryThatCannotBeSearchedEndsTheRunUntouched) {
  std::map<int, Bytes> m = write_area(3, {1});
  RunOptions options;
  options.cwd = dir_.path();
  RunResult r = run_in_child({"-Q", "-S", "-R", "area"}, options, [] { arm_fault(HostCall::search, 1, EACCES); });
  EXPECT_EQ(5, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\nCan't read directory AREA\\\n", r.out);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(m[n], read_bytes(file(std::to_string(n) + ".MSG")));
}

}  // namespace

namespace {

// Message numbers in the order the directory gives them, as the scan meets them.
std::string scan_lines(const std::string& dir) {
  std::string lines;
  for (const std::string& name : list_dir_unsorted(dir)) {
    // The length test has to come first: for a name under four characters the subtraction would
    // wrap and substr would throw. It also drops a bare ".MSG", on which stoi would throw for lack
    // of digits.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".MSG") continue;
    char line[16];
    std::snprintf(line, sizeof line, "%5d\r", std::stoi(name));
    lines += line;
  }
  return lines;
}

TEST_F(AreaRun, VerboseLinesAreOverwrittenInPlace) {
  write_area(4, {2});
  write_message(area_, "9.MSG");
  write_bytes(file("LASTREAD"), words({9}));
  make_dir(path("sys"));
  write_bytes(path("sys/SYSTEM01.DAT"), system_record("AREA", false));
  write_bytes(path("USER.DAT"), joined({user_record("Ann Harper", 1, 9), user_record("Ben", 1, 2)}));

  // The order has to be taken before the run, because deleting and renaming change what the
  // directory gives afterwards.
  std::string scanned = scan_lines(area_);
  RunResult r = run({"-V", "-S", "-R", "-O", "sys", "1"});
  EXPECT_EQ(0, r.exit_code);
  // Only the end of the output is compared, from "Checking:" on. Names are padded to 40
  // characters, 10 + 30 for Ann Harper and 3 + 37 for Ben, so a shorter name wipes out a longer
  // one after the carriage return. Ben's pointer 2 names the killed message and drops to 1.
  std::string tail = "Checking:\n" + scanned +
                     "\n"
                     "Max message number found: 9\n"
                     "Number of messages found: 5\n"
                     "Sorting message array...\n"
                     "Marking messages that have been sent........\n"
                     "Counting messages to be killed....\n"
                     "Killing 1 messages....\n"
                     "Kill     2\r\n"
                     "Renumbering & Relinking Messages........\n"
                     "\r    3 ->     2\r    4 ->     3\r    9 ->     4\n"
                     "Updating AREA\\LASTREAD:\n"
                     " 9 ->4\n"
                     "Updating USER records..........\n"
                     "\r    9 ->     4: (1) " + std::string("Ann Harper").append(30, ' ') +
                     "\r    2 ->     1: (2) " + std::string("Ben").append(37, ' ') + "\n";
  EXPECT_EQ(tail, last_bytes(r.out, tail.size()));
}

// With a maximum of 100 the table holds 99 entries. The numbers 1 to 100 are all within the limit,
// so it is the count of files that ends the run, before message 1, marked sent, is deleted.
TEST_F(AreaRun, MoreFilesThanTheTableHoldsChangeNothing) {
  write_area(100, {1});
  RunResult r = run({"-Q", "-M100", "-S", "-R", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\nToo many message files (more than 99)\n", r.out);
  EXPECT_EQ(100u, list_dir(area_).size());
}

// After message 4 is deleted, message 5 should move to number 3, but the short 3.MSG occupies that
// name. The renumbering is refused with code 9, yet the deletion made before it is not taken back.
TEST_F(AreaRun, AnUnreadableFileInTheWayStopsTheRenumbering) {
  write_area(2);
  write_bytes(file("3.MSG"), Bytes(100, 'x'));  // shorter than a header: never read
  write_message(area_, "4.MSG", {0, 0, 0x0008, 0, ""});
  Bytes five = write_message(area_, "5.MSG");
  write_bytes(file("LASTREAD"), words({5}));
  RunResult r = run({"-S", "-R", "area"});
  EXPECT_EQ(9, r.exit_code);
  std::string tail = "Number of messages found: 5\n"
                     "Sorting message array...\n"
                     "Marking messages that have been sent........\n"
                     "Counting messages to be killed....\n"
                     "Killing 1 messages....\n"
                     "Renumbering & Relinking Messages........\n"
                     "Renumbering skipped: unreadable message 3 is in the way\n";
  EXPECT_EQ(tail, last_bytes(r.out, tail.size()));
  // The deletion was made; nothing was renamed and no pointer moved.
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "5.MSG", "LASTREAD"}), list_dir(area_));
  EXPECT_EQ(five, read_bytes(file("5.MSG")));
  EXPECT_EQ(words({5}), read_bytes(file("LASTREAD")));
}

// Closing the gaps would give message 2 the number 1, which has a special standing in an echomail
// area. The run therefore refuses with code 9 and leaves both names alone.
TEST_F(AreaRun, AnEchomailAreaWithoutMessage1IsNotRenumbered) {
  make_dir(path("sys"));
  write_bytes(path("sys/SYSTEM02.DAT"), system_record("AREA", true));
  write_message(area_, "2.MSG");
  write_message(area_, "4.MSG");
  RunResult r = run({"-Q", "-R", "-O", "sys", "2"});
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Checking:\nRenumbering skipped: no message 1 in an echomail area\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"2.MSG", "4.MSG"}), list_dir(area_));
}

}  // namespace
