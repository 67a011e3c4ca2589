// Compaction and relinking on tables in memory; deletion, renumbering, the
// refusals and failing host calls on real message areas.
#include <gtest/gtest.h>

#include <memory>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/kelpie.h"
#include "core/execute.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {

// What renumber() gives: the new highest number, or one of these.
constexpr int kRenumberRefused = -1;
// Both codes are negative so that they cannot be taken for a highest number, which is 0 when no
// message is left.
constexpr int kRenumberStopped = -2;

// The deletions and the renumbering of one run, as the run makes them: the
// plan is made on the table as the scan and the marks leave it, before the
// first change, and one executor carries it out.
struct Maintenance {
  // The executor is a member, so it is built before this body runs, while plan is still empty. It
  // has to work on the member plan that is filled in here, and run, steps and plan must stay
  // declared ahead of it.
  Maintenance(const RunSettings& settings, const MessageTable* table, int n, int highest) : run(settings, &console()) {
    ScanResult scan;
    scan.count = int16_t(n);
    scan.highest = int16_t(highest);
    plan = make_plan(run, table, scan);
  }
  // On done the number comes from the plan, not from the directory. A header rewrite that failed
  // on the way is therefore not visible in the result, just in the printed text.
  int renumber() {
    switch (executor.renumber()) {
      case RenumberEnd::done: return planned_highest(plan);
      case RenumberEnd::refused: return kRenumberRefused;
      case RenumberEnd::stopped: return kRenumberStopped;
    }
    // Reached just for a value outside the three cases; it keeps every path returning.
    return 0;
  }
  AreaRun run;
  SystemFileSteps steps;
  Plan plan;
  PlanExecutor executor{run, plan, steps, ExecuteMode::fresh};
};

// Copies run_settings as they stand at the call and adds the renumber flag to the copy alone.
// Flags and verbose have to be set before the first deletion or renumbering of a round, since a
// later change does not reach this copy.
std::unique_ptr<Maintenance> maintain(const MessageTable* table, int n, int highest) {
  RunSettings s = run_settings;
  s.params.option_flags |= kFlagRenumber;
  return std::unique_ptr<Maintenance>(new Maintenance(s, table, n, highest));
}

// The entry is zeroed first, so new_number stays 0 until a compaction assigns it. A bare
// MessageEntry{} counts as absent, which is why the state has to be set here.
MessageEntry survivor(int16_t number, int16_t reply_to = 0, int16_t next_reply = 0) {
  MessageEntry e{};
  e.state = kPresent;
  e.old_number = number;
  e.reply_to = reply_to;
  e.next_reply = next_reply;
  return e;
}

// Passed to relink_survivors as the test for files left in place. It claims a file for each number
// asked about; a null pointer in its stead means there is none.
bool every_file_kept(int16_t) { return true; }

TEST(Compaction, MovesSurvivorsDownInOrder) {
  // Tables count positions from 1, so six messages need seven entries and entry 0 stays unused.
  std::vector<MessageEntry> entry(7);
  for (int p = 1; p <= 6; ++p) entry[p] = survivor(int16_t(p * 10));
  entry[2].state = kMarked;
  entry[4] = MessageEntry{};  // absent
  entry[5].state = kMarked;
  // Positions 2, 4 and 5 drop out, so old numbers 10, 30 and 60 move to positions 1 to 3 and take
  // those positions as new numbers.
  EXPECT_EQ(3, compact_survivors(entry.data(), 1, 6));
  const int16_t kept[] = {10, 30, 60};
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(kPresent, entry[p].state);
    EXPECT_EQ(kept[p - 1], entry[p].old_number);
    EXPECT_EQ(p, entry[p].new_number);
  }
  // The dropped entries are kept above the survivors.
  int marked = 0, absent = 0;
  // Compaction reorders the table without losing entries: two marked and one absent must turn up
  // in positions 4 to 6, in whatever order.
  for (int p = 4; p <= 6; ++p) {
    marked += entry[p].state == kMarked;
    absent += entry[p].state == kAbsent;
  }
  EXPECT_EQ(2, marked);
  EXPECT_EQ(1, absent);

  // Echomail: position 1 stays where it is, without a new number.
  std::vector<MessageEntry> echo = {MessageEntry{}, survivor(1), survivor(2), survivor(3)};
  echo[2].state = kMarked;
  // The range starts at 2, and the result is the last survivor's position, not a count: one
  // survivor in the range still gives 2. Old number 3 moves from position 3 to 2.
  EXPECT_EQ(2, compact_survivors(echo.data(), 2, 3));
  EXPECT_EQ(0, echo[1].new_number);
  EXPECT_EQ(3, echo[2].old_number);
  EXPECT_EQ(2, echo[2].new_number);
}

TEST(Relinking, TranslatesRepliesToPositions) {
  // Messages 1 to 10 with 5 deleted; 3 replies to 1 and has next reply 8,
  // 8 replies to 3.
  std::vector<MessageEntry> entry(11);
  for (int p = 1; p <= 10; ++p) entry[p] = survivor(int16_t(p));
  entry[3] = survivor(3, 1, 8);
  entry[8] = survivor(8, 3, 0);
  entry[5].state = kMarked;
  // Relinking looks up old numbers in the compacted order, so the compaction has to come first.
  int last = compact_survivors(entry.data(), 1, 10);
  ASSERT_EQ(9, last);
  relink_survivors(entry.data(), 1, last);
  // After compaction the index is the new number. Old 8 sits at position 7 because 5 is gone, so
  // the next reply 8 of message 3 becomes 7, while 1 and 3 lie below the gap and keep their
  // values.
  EXPECT_EQ(1, entry[3].reply_to);
  EXPECT_EQ(7, entry[3].next_reply);
  EXPECT_EQ(8, entry[7].old_number);
  EXPECT_EQ(3, entry[7].reply_to);

  // `kept`: every number not a survivor's has a file that renumbering
  // leaves in place (an unreadable message); otherwise none has.
  const struct {
    const char* name;
    int16_t reply_to, next_reply;  // of the message with old number 6, position 5
    // Matters just for numbers that no survivor held. With 9 survivors, 12 is above the last new
    // number and stays 12 if its file is kept, else it becomes 0. Number 5 becomes 0 either way,
    // because old message 6 takes that name.
    bool kept;
    // A survivor's old number is translated before kept is considered: 10 becomes 9 and 9 becomes
    // 8 even when every file is kept. Values of zero and below pass through unchanged, down to
    // -32768.
    int16_t relinked_reply_to, relinked_next_reply;
  } cases[] = {
      {"to survivors on either side", 4, 9, false, 4, 8},
      {"to the deleted message", 5, 5, false, 0, 0},
      {"reply to a later message", 9, 0, false, 8, 0},
      {"next reply to an earlier one", 0, 2, false, 0, 2},
      {"next reply to itself", 0, 6, false, 0, 5},
      {"zero and below", -4, -1, false, -4, -1},
      {"to a number never there", 12, 11, false, 0, 0},
      {"to files kept above the last", 12, 11, true, 12, 11},
      {"to a file at a name a survivor takes", 5, 5, true, 0, 0},
      {"to the last new number", 10, 9, true, 9, 8},
      {"the extremes", 32767, -32768, false, 0, -32768},
      {"the extremes kept", 32767, -32768, true, 32767, -32768},
      {"the extremes the other way", -32768, 32767, false, -32768, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MessageEntry> t(11);
    for (int p = 1; p <= 10; ++p) t[p] = survivor(int16_t(p));
    // Overwrites the entry for old number 6 with the pointers under test; once 5 has dropped out
    // it is read back at position 5.
    t[6] = survivor(6, c.reply_to, c.next_reply);
    t[5].state = kMarked;
    last = compact_survivors(t.data(), 1, 10);
    relink_survivors(t.data(), 1, last, c.kept ? every_file_kept : nullptr);
    EXPECT_EQ(c.relinked_reply_to, t[5].reply_to);
    EXPECT_EQ(c.relinked_next_reply, t[5].next_reply);
  }

  // Echomail: message 1 keeps its name below the survivors numbered from 2.
  for (bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "1.MSG there" : "no 1.MSG");
    // Nothing is marked, but old numbers 3 and 4 still close up to 2 and 3 because the range
    // starts at position 2. Number 1 lies below that range, so a pointer to it survives exactly
    // when its file is there.
    std::vector<MessageEntry> echo = {MessageEntry{}, survivor(1), survivor(3, 1, 1), survivor(4, 3, 2)};
    last = compact_survivors(echo.data(), 2, 3);
    relink_survivors(echo.data(), 2, last, kept ? every_file_kept : nullptr);
    EXPECT_EQ(kept ? 1 : 0, echo[2].reply_to);
    EXPECT_EQ(kept ? 1 : 0, echo[2].next_reply);
    // Old 3 is now 2, so the reply follows it. The next reply 2 names no survivor, and the name
    // 2.MSG now belongs to old 3, so it must be cleared even when files are kept.
    EXPECT_EQ(2, echo[3].reply_to);
    EXPECT_EQ(0, echo[3].next_reply) << "2 is the deleted message, not message 2 after renumbering";
  }
}

// Message 1 of an echomail area follows a rule of its own. Its reply_to goes to the highest
// survivor whose old number is not above it, or to 0 if there is none; its next_reply is changed
// just on an exact match and otherwise left as it is.
TEST(Relinking, FirstMessageOfAnEchomailArea) {
  const struct {
    const char* name;
    std::vector<int16_t> survivors;  // old numbers from position 2
    // With survivors 40 and 60 at positions 2 and 3, a reply to 50 becomes 2 and one to 32767
    // becomes 3; with 60 and 70 a reply to 50 becomes 0. A next reply of 60 becomes 3, but 55
    // stays 55.
    int16_t reply_to, next_reply;
    int16_t relinked_reply_to, relinked_next_reply;
  } cases[] = {
      {"reply to the highest survivor not above it", {40, 60}, 50, 0, 2, 0},
      {"reply to below every other survivor", {60, 70}, 50, 0, 0, 0},
      {"next reply renumbered", {40, 60}, 0, 60, 0, 3},
      {"next reply to a deleted message", {40, 60}, 0, 55, 0, 55},
      {"reply exactly a survivor", {40, 60}, 60, 40, 3, 2},
      {"nothing to translate", {40}, 0, -7, 0, -7},
      {"reply far above every survivor", {40, 60}, 32767, -32768, 3, -32768},
      {"next reply far above every survivor", {40, 60}, -1, 32767, -1, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two more than the survivors: the unused entry 0 and message 1 at position 1.
    std::vector<MessageEntry> entry(c.survivors.size() + 2);
    entry[1] = survivor(1, c.reply_to, c.next_reply);
    for (size_t i = 0; i < c.survivors.size(); ++i) entry[i + 2] = survivor(c.survivors[i]);
    int last = compact_survivors(entry.data(), 2, int(entry.size()) - 1);
    relink_first_message(entry.data(), last);
    EXPECT_EQ(c.relinked_reply_to, entry[1].reply_to);
    EXPECT_EQ(c.relinked_next_reply, entry[1].next_reply);
  }
}

using Area = std::map<std::string, Bytes>;

// Takes the bytes by value, so the caller's copy is untouched. Writes the two 16-bit reply words
// at offsets 184 and 188; the buffer must reach past both. Writing zeros to two messages makes
// them comparable apart from their replies.
Bytes with_replies(Bytes bytes, int16_t reply_to, int16_t next_reply) {
  put_i16(&bytes[184], reply_to);
  put_i16(&bytes[188], next_reply);
  return bytes;
}

// Runs one area through put, scan, mark, delete_messages and renumber, in that order. The scan
// fills entry_ and the counts, mark changes states in it, and the first deletion or renumbering
// freezes the result into a plan that both steps share.
class AreaTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    // The messages under test print paths with this prefix, so the expected texts are built from
    // it, backslash included.
    prefix_ = dir_.path() + "\\";
    std::snprintf(run_settings.message_path, sizeof run_settings.message_path, "%s", prefix_.c_str());
    entry_.assign(100, MessageEntry{});
  }
  // A fault that was armed but not reached would otherwise hit the next test.
  void TearDown() override { clear_faults(); }

  // Writing a name again replaces both the file and its entry in written_, so a test can lay down
  // a range and then give single messages their replies.
  Bytes put(const std::string& name, int16_t reply_to = 0, int16_t next_reply = 0) {
    MessageFields fields;
    fields.reply_to = reply_to;
    fields.next_reply = next_reply;
    fields.date = dos_date(1999, 1, 1);
    return written_[name] = write_message(dir_.path(), name, fields);
  }
  // Messages 1 to n.
  void put_range(int n) {
    for (int i = 1; i <= n; ++i) put(std::to_string(i) + ".MSG");
  }

  // Fills and sorts the table and swallows what the scan prints. It may be called repeatedly in
  // one test.
  void scan() {
    entry_.assign(100, MessageEntry{});
    // The table points into entry_, so it is set after the assign, which could move the storage.
    table_ = MessageTable{entry_.data(), 100};
    testing::internal::CaptureStdout();
    AreaRun run(run_settings, &console());
    ScanResult result = scan_message_area(run, &table_);
    testing::internal::GetCapturedStdout();
    // Drops the previous round's plan; without this a test that loops would carry out the old plan
    // on new files.
    maintenance_.reset();
    n_ = result.count;
    highest_ = result.highest;
    // Marking goes by number and does not depend on the order, but compaction numbers survivors by
    // position, so the table must be sorted before a plan is made.
    sort_message_table(&table_, n_);
  }
  // Marks each entry that holds the number, which can be more than one when two names read as the
  // same number. Has to follow scan and come before the plan is made, or the plan does not see the
  // mark.
  void mark(int16_t number) {
    for (int p = 1; p <= n_; ++p)
      if (entry_[p].old_number == number) entry_[p].state = kMarked;
  }

  std::string delete_messages() {
    // Made on first use and kept for renumber, so both steps work from the table as it was before
    // any file changed.
    if (!maintenance_) maintenance_ = maintain(&table_, n_, highest_);
    testing::internal::CaptureStdout();
    maintenance_->executor.delete_files();
    return testing::internal::GetCapturedStdout();
  }
  std::string renumber() {
    // Covers tests that renumber without deleting; after a deletion the existing plan is used
    // again.
    if (!maintenance_) maintenance_ = maintain(&table_, n_, highest_);
    testing::internal::CaptureStdout();
    result_ = maintenance_->renumber();
    return testing::internal::GetCapturedStdout();
  }

  // A snapshot by file name, so one comparison catches a wrong name, wrong contents, a missing
  // file and a stray one. A directory stands as a single slash.
  Area area() const {
    Area bytes;
    for (const auto& name : list_dir(dir_.path())) {
      std::error_code ignored;
      // The overload with an error code does not throw; on an error the entry is treated as a
      // file.
      bool directory = std::filesystem::is_directory(dir_ / name, ignored);
      bytes[name] = directory ? Bytes{'/'} : read_bytes(dir_ / name);
    }
    return bytes;
  }

  TempDir dir_;
  std::string prefix_;
  // The bytes of the last put under each name, from which tests build the area they expect.
  Area written_;
  std::vector<MessageEntry> entry_;
  MessageTable table_{};
  int n_ = 0, highest_ = 0, result_ = 0;
  std::unique_ptr<Maintenance> maintenance_;
};

TEST_F(AreaTest, DeletesAndRenumbersWithRelinking) {
  put_range(10);
  put("3.MSG", 1, 8);
  put("8.MSG", 3, 0);
  scan();
  mark(5);
  run_settings.verbose = true;
  EXPECT_EQ("Kill     5\r\n", delete_messages());
  EXPECT_EQ(
      "Renumbering & Relinking Messages........\n"
      "\r    6 ->     5\r    7 ->     6\r    8 ->     7\r    9 ->     8\r   10 ->     9\n",
      renumber());
  EXPECT_EQ(9, result_);
  Area expected;
  for (int i = 1; i <= 4; ++i) expected[std::to_string(i) + ".MSG"] = written_[std::to_string(i) + ".MSG"];
  // Old 8 replies to 3, which lies below the gap, so its bytes are unchanged under the name 7.MSG.
  // Of all the files just 3.MSG needs a new pointer.
  for (int i = 6; i <= 10; ++i) expected[std::to_string(i - 1) + ".MSG"] = written_[std::to_string(i) + ".MSG"];
  expected["3.MSG"] = with_replies(written_["3.MSG"], 1, 7);
  EXPECT_EQ(expected, area());
  // The plan holds the survivors in their new order.
  const std::vector<PlannedMessage>& positions = maintenance_->plan.positions;
  ASSERT_EQ(9u, positions.size());
  for (int p = 1; p <= 9; ++p) {
    SCOPED_TRACE(p);
    // New numbers 1 to 4 keep their old number; from 5 on the old number is one higher, so
    // position 5 holds old 6.
    EXPECT_EQ(p < 5 ? p : p + 1, positions[size_t(p - 1)].old_number);
    EXPECT_EQ(p, positions[size_t(p - 1)].new_number);
  }
}

TEST_F(AreaTest, WithoutRelinkingOnlyRenames) {
  put_range(10);
  put("3.MSG", 1, 8);
  scan();
  mark(5);
  run_settings.params.option_flags &= uint16_t(~kFlagRelink);
  delete_messages();
  EXPECT_EQ("Renumbering Messages........\n", renumber());
  EXPECT_EQ(9, result_);
  EXPECT_EQ(written_["3.MSG"], area()["3.MSG"]);
  // Position 3 is index 2. Its next reply 8 became 7 in the plan, although the file on disk still
  // says 8.
  EXPECT_EQ(7, maintenance_->plan.positions[2].next_reply) << "the plan is relinked all the same";
}

TEST_F(AreaTest, ClosesGapsAndKeepsWhatIsInPlace) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> marked;
    // The new highest number, which equals the count of survivors here; with all messages deleted
    // it is 0 and no file is left.
    int result;
    // A number below 1 sorts first and takes 1: with -3, 2 and 3 the name 1.MSG is free and the
    // others are already in place. The move goes ahead because no survivor holds the target name.
    std::map<std::string, std::string> moves;  // new name -> the file it came from
  } cases[] = {
      {"no gaps", {"1.MSG", "2.MSG", "3.MSG"}, {}, 3, {{"1.MSG", "1.MSG"}, {"2.MSG", "2.MSG"}, {"3.MSG", "3.MSG"}}},
      {"a gap", {"1.MSG", "2.MSG", "7.MSG"}, {}, 3, {{"1.MSG", "1.MSG"}, {"2.MSG", "2.MSG"}, {"3.MSG", "7.MSG"}}},
      {"all deleted", {"1.MSG", "2.MSG"}, {"1.MSG", "2.MSG"}, 0, {}},
      {"lower-case names stay lower case", {"1.msg", "3.msg"}, {}, 2, {{"1.msg", "1.msg"}, {"2.msg", "3.msg"}}},
      {"a number below 1 joins the sequence", {"-3.MSG", "2.MSG", "3.MSG"}, {}, 3,
       {{"1.MSG", "-3.MSG"}, {"2.MSG", "2.MSG"}, {"3.MSG", "3.MSG"}}},
      {"a marked number below 1 is deleted", {"-3.MSG", "2.MSG"}, {"-3.MSG"}, 1, {{"1.MSG", "2.MSG"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : list_dir(dir_.path())) std::remove((dir_ / name).c_str());
    written_.clear();
    for (const auto& name : c.files) put(name);
    scan();
    for (const auto& name : c.marked) mark(parse_message_number(name.c_str()));
    delete_messages();
    EXPECT_EQ("Renumbering & Relinking Messages........\n", renumber());
    EXPECT_EQ(c.result, result_);
    Area expected;
    for (const auto& move : c.moves) expected[move.first] = written_[move.second];
    EXPECT_EQ(expected, area());
  }
}

TEST_F(AreaTest, EchomailKeepsMessageOne) {
  put("1.MSG", 4, 3);
  put_range(5);
  // Restores the replies of message 1 that put_range has just overwritten.
  put("1.MSG", 4, 3);
  put("5.MSG", 1, 0);
  scan();
  run_settings.params.option_flags |= kFlagEchomail;
  mark(1);
  mark(2);
  testing::internal::CaptureStdout();
  // Two messages are marked but one is counted: message 1 of an echomail area is not deleted, and
  // 1.MSG is still there at the end.
  EXPECT_EQ(1, count_marked(said(), run_settings, &table_, n_));
  testing::internal::GetCapturedStdout();
  delete_messages();
  EXPECT_EQ("Renumbering & Relinking Messages........\n", renumber());
  EXPECT_EQ(4, result_);
  Area expected;
  // Old 3, 4 and 5 become 2, 3 and 4, so message 1's reply to 4 becomes 3 and its next reply 3
  // becomes 2.
  expected["1.MSG"] = with_replies(written_["1.MSG"], 3, 2);
  expected["2.MSG"] = written_["3.MSG"];
  expected["3.MSG"] = written_["4.MSG"];
  expected["4.MSG"] = written_["5.MSG"];  // its reply to message 1 stays 1
  EXPECT_EQ(expected, area());
  EXPECT_EQ(0, entry_[1].new_number);
  EXPECT_EQ(1, entry_[1].old_number);
}

TEST_F(AreaTest, EchomailMessageOneIsRelinkedEvenWithoutRelinking) {
  put_range(3);
  put("1.MSG", 3, 3);
  put("3.MSG", 1, 0);
  scan();
  // An assignment, not an addition: it drops the relink flag along with all others. Message 1 is
  // still rewritten from 3 to 2, while old 3 is just renamed.
  run_settings.params.option_flags = kFlagEchomail;
  mark(2);
  delete_messages();
  EXPECT_EQ("Renumbering Messages........\n", renumber());
  EXPECT_EQ(2, result_);
  Area expected{{"1.MSG", with_replies(written_["1.MSG"], 2, 2)}, {"2.MSG", written_["3.MSG"]}};
  EXPECT_EQ(expected, area());
}

// A missing message 1 is a reason to refuse when the area has other messages, but not when it has
// none.
TEST_F(AreaTest, EmptyEchomailAreaIsNotRefused) {
  run_settings.params.option_flags |= kFlagEchomail;
  scan();
  EXPECT_EQ("Renumbering & Relinking Messages........\n", renumber());
  EXPECT_EQ(0, result_);
  EXPECT_TRUE(area().empty());
}

TEST_F(AreaTest, EchomailWithAnUnreadableMessageOne) {
  // 50 bytes are too short for a message, yet the file holds the name 1.MSG. That is enough not to
  // be refused: the rest is numbered from 2, and just the relinking of message 1 fails, with a
  // message.
  write_bytes(dir_ / "1.MSG", Bytes(50, 0x20));
  put("2.MSG");
  put("4.MSG", 2, 0);
  scan();
  run_settings.params.option_flags |= kFlagEchomail;
  EXPECT_EQ("Renumbering & Relinking Messages........\nCan't open " + prefix_ + "1.MSG\n", renumber());
  EXPECT_EQ(3, result_);
  Area expected{{"1.MSG", Bytes(50, 0x20)}, {"2.MSG", written_["2.MSG"]}, {"3.MSG", written_["4.MSG"]}};
  EXPECT_EQ(expected, area());
}

TEST_F(AreaTest, DeletionLeavesUnreadAndSharedFilesAlone) {
  write_bytes(dir_ / "0.MSG", Bytes(20, 1));  // absent: too short
  put("NOTE.MSG");                           // absent: number 0
  put("1.MSG");
  put("-3.MSG");
  put("7.MSG");
  put("07.MSG");  // read as 7.MSG
  scan();
  // Unreadable files are in the table too, so the count covers all six names.
  ASSERT_EQ(6, n_);
  // Marks even the entries the scan left absent. Those with number 0 must still not be deleted.
  for (int p = 1; p <= n_; ++p) entry_[p].state = kMarked;
  for (int p = 1; p <= n_; ++p)
    if (entry_[p].old_number == 7) {
      entry_[p].state = kPresent;  // one of the two entries of 7.MSG is kept
      // Stopping at the first match leaves the other entry of 7 marked. One kept entry is enough
      // to protect the number, so neither 7.MSG nor 07.MSG is removed.
      break;
    }
  run_settings.verbose = true;
  EXPECT_EQ("Kill    -3\rKill     1\r\n", delete_messages());
  Area expected{{"0.MSG", Bytes(20, 1)}, {"NOTE.MSG", written_["NOTE.MSG"]}, {"7.MSG", written_["7.MSG"]},
                {"07.MSG", written_["07.MSG"]}};
  EXPECT_EQ(expected, area());
}

TEST_F(AreaTest, FailedDeletionIsClearedForTheSurvivor) {
  put_range(3);
  scan();
  mark(2);
  // Fails the first remove alone. The file stays, but its number is planned as deleted, so
  // renumbering may clear it later to make way for 3.MSG; a second remove is not hindered.
  arm_fault(HostCall::remove, 1, EACCES);
  delete_messages();
  EXPECT_EQ(1, faults_fired());
  EXPECT_EQ(written_["2.MSG"], area()["2.MSG"]);
  EXPECT_EQ("Renumbering & Relinking Messages........\n", renumber());
  EXPECT_EQ(2, result_);
  Area expected{{"1.MSG", written_["1.MSG"]}, {"2.MSG", written_["3.MSG"]}};
  EXPECT_EQ(expected, area());
}

TEST_F(AreaTest, ANameOfOneNumberIsDeletedOnce) {
  // 2.msg beside 2.MSG: the scan reads 2.MSG for both, and the rules judge
  // both by its header. 2.msg was never read and must survive the deletion.
  put_range(3);
  // Needs a file system that tells upper from lower case, or this would overwrite 2.MSG.
  Bytes other = write_message(dir_.path(), "2.msg", {0, 0, 0, 0, "the other file"});
  scan();
  ASSERT_EQ(4, n_);
  // Both entries of number 2 are marked, yet one Kill line and one removal are expected.
  mark(2);
  run_settings.verbose = true;
  EXPECT_EQ("Kill     2\r\n", delete_messages());
  run_settings.verbose = false;
  Area expected{{"1.MSG", written_["1.MSG"]}, {"2.msg", other}, {"3.MSG", written_["3.MSG"]}};
  EXPECT_EQ(expected, area());
  // The file left at 2 is none that renumbering may clear.
  EXPECT_EQ("Renumbering & Relinking Messages........\nRenumbering skipped: unreadable message 2 is in the way\n",
            renumber());
  EXPECT_EQ(expected, area());
}

TEST_F(AreaTest, AMessageArrivingAtADeletedNumberIsKept) {
  // Between the deletion and the renumbering the system files a new message
  // under the number just freed; the old one may already have been gone.
  for (bool gone_before : {false, true}) {
    SCOPED_TRACE(gone_before ? "gone before the deletion" : "deleted");
    for (const auto& name : list_dir(dir_.path())) std::remove((dir_ / name).c_str());
    put_range(3);
    scan();
    mark(2);
    // In this round the deletion finds nothing to remove. The number must count as freed all the
    // same, so that the file arriving next is not mistaken for the old message.
    if (gone_before) std::remove((dir_ / "2.MSG").c_str());
    delete_messages();
    Bytes arrived = write_message(dir_.path(), "2.MSG", {0, 0, 0, 0, "new mail"});
    // Unlike a file that a failed deletion left behind, this one may not be cleared, so the whole
    // renumbering is refused and 3.MSG keeps its name.
    EXPECT_EQ("Renumbering & Relinking Messages........\nRenumbering skipped: unreadable message 2 is in the way\n",
              renumber());
    Area expected{{"1.MSG", written_["1.MSG"]}, {"2.MSG", arrived}, {"3.MSG", written_["3.MSG"]}};
    EXPECT_EQ(expected, area());
  }
}

// Renumbering stops at a rename it cannot make: a message moved down past
// it would take a number its pointers do not expect.
TEST_F(AreaTest, AMessageThatVanishesBeforeItsRenameStopsRenumbering) {
  put_range(1);
  put("3.MSG");
  Bytes four = put("4.MSG", 3, 0);
  scan();
  // Removed after the scan, so the plan still contains the rename from 3 to 2, which must now
  // fail.
  std::remove((dir_ / "3.MSG").c_str());
  EXPECT_EQ("Renumbering & Relinking Messages........\nCould not rename " + prefix_ + "3.MSG to " + prefix_ +
                "2.MSG\n",
            renumber());
  EXPECT_EQ(kRenumberStopped, result_);
  // 4.MSG keeps both its name and its old reply 3: no later message is touched once a rename has
  // failed.
  Area expected{{"1.MSG", written_["1.MSG"]}, {"4.MSG", four}};
  EXPECT_EQ(expected, area());
}

TEST_F(AreaTest, FailuresOfRenamesAndRewritesAreReported) {
  const struct {
    const char* name;
    HostCall call;
    std::string printed;
    Area expected;  // by the names the file came from
  } cases[] = {
      {"rename", HostCall::rename, "Could not rename " + prefix_ + "3.MSG to " + prefix_ + "2.MSG\n",
       {{"1.MSG", {}}, {"3.MSG", {}}}},
      {"open for the rewrite", HostCall::open, "Can't open " + prefix_ + "2.MSG\n", {{"1.MSG", {}}, {"2.MSG", {}}}},
      {"read of the header", HostCall::read, "Can't open " + prefix_ + "2.MSG\n", {{"1.MSG", {}}, {"2.MSG", {}}}},
      {"write of the header", HostCall::write, "Can't write " + prefix_ + "2.MSG\n", {{"1.MSG", {}}, {"2.MSG", {}}}},
      {"seek before the write", HostCall::seek, "Can't write " + prefix_ + "2.MSG\n", {{"1.MSG", {}}, {"2.MSG", {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : list_dir(dir_.path())) std::remove((dir_ / name).c_str());
    put("1.MSG");
    // Needs both a rename and a rewrite. 1.MSG has no replies, so the first open, read, seek and
    // write belong to this message.
    Bytes three = put("3.MSG", 1, 3);  // next reply to itself: 2 once renumbered
    scan();
    arm_fault(c.call, 1, EIO);
    EXPECT_EQ("Renumbering & Relinking Messages........\n" + c.printed, renumber());
    EXPECT_EQ(1, faults_fired());
    clear_faults();
    // A failed rewrite does not stop the run: the file already has its new name, so the highest
    // number is still 2. Just a failed rename ends it.
    EXPECT_EQ(c.call == HostCall::rename ? kRenumberStopped : 2, result_);
    Area expected;
    // In each case the bytes are those first written, so a failed rewrite must leave the old
    // pointers whole.
    for (const auto& file : c.expected) expected[file.first] = file.first == "1.MSG" ? written_["1.MSG"] : three;
    EXPECT_EQ(expected, area());
  }
}

TEST_F(AreaTest, RefusesWhatWouldLoseAMessage) {
  const struct {
    const char* name;
    std::vector<std::string> files;  // "short:" makes a file too short to read
    bool echomail;
    std::string reason;
  } cases[] = {
      {"unreadable file in the way", {"1.MSG", "short:2.MSG", "3.MSG", "4.MSG"}, false,
       "unreadable message 2 is in the way"},
      {"directory in the way", {"1.MSG", "dir:2.MSG", "3.MSG"}, false, "unreadable message 2 is in the way"},
      {"0.MSG moving onto 1.MSG", {"0.MSG", "1.MSG"}, false, "message 1 is in the way of message 0"},
      {"a negative number pushing the rest up", {"-3.MSG", "1.MSG", "2.MSG"}, false,
       "message 1 is in the way of message -3"},
      {"two files of one number", {"1.MSG", "7.MSG", "07.MSG"}, false, "message number 7 is held by two files"},
      {"echomail without message 1", {"2.MSG", "3.MSG"}, true, "no message 1 in an echomail area"},
      {"echomail with a negative number first", {"-3.MSG", "1.MSG"}, true, "no message 1 in an echomail area"},
      {"echomail with message 1 behind an unreadable file", {"NOTE.MSG", "1.MSG", "3.MSG"}, true,
       "no message 1 in an echomail area"},
      {"echomail with message 1 twice", {"1.MSG", "01.MSG", "4.MSG"}, true, "message number 1 is held by two files"},
      {"echomail with a readable 0.MSG", {"0.MSG", "2.MSG", "3.MSG"}, true, "no message 1 in an echomail area"},
      {"echomail with 0.MSG beside an unreadable file", {"0.MSG", "NOTE.MSG", "2.MSG"}, true,
       "no message 1 in an echomail area"},
  };
  for (bool quiet : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      // On POSIX systems std::remove also takes away an empty directory, such as the one a dir:
      // case leaves.
      for (const auto& name : list_dir(dir_.path())) std::remove((dir_ / name).c_str());
      for (const auto& file : c.files) {
        // rfind with position 0 asks whether the name starts with the prefix.
        if (file.rfind("short:", 0) == 0)
          write_bytes(dir_ / file.substr(6), Bytes(100, 7));
        else if (file.rfind("dir:", 0) == 0)
          make_dir(dir_ / file.substr(4));
        else
          put(file, 1, 1);
      }
      // Clears the echomail flag of the previous case. It resets the message path as well, which
      // is why that is set again.
      reset_run_settings();
      std::snprintf(run_settings.message_path, sizeof run_settings.message_path, "%s", prefix_.c_str());
      run_settings.quiet = quiet;
      run_settings.verbose = true;
      if (c.echomail) run_settings.params.option_flags |= kFlagEchomail;
      Area before = area();
      scan();
      // Quiet drops the heading but not the reason for the refusal. Verbose is on, yet no line for
      // a move may appear, since a refusal comes before the first rename.
      EXPECT_EQ(std::string(quiet ? "" : "Renumbering & Relinking Messages........\n") + "Renumbering skipped: " +
                    c.reason + "\n",
                renumber());
      EXPECT_EQ(kRenumberRefused, result_);
      // Refusal is all or nothing: names, contents and directories must match the snapshot taken
      // before the scan.
      EXPECT_EQ(before, area());
    }
  }
}

// Every host call that deletion and renumbering make is failed in turn. No
// fault may cost a message that was not marked: each one's text must still be
// there, under some name, with its header as it was apart from the two reply
// words; and the only lines printed beyond the heading are the failure lines.
void sweep(HostCall call, bool echomail, bool short_transfer) {
  // No upper bound is needed: nth grows until it exceeds the number of such calls in a run. That
  // round fires no fault, checks the exact result and breaks out.
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("call " + std::to_string(int(call)) + (echomail ? " echomail" : "") + ", fault " +
                 std::to_string(nth));
    TempDir dir;
    reset_run_settings();
    clear_faults();
    std::string prefix = dir.path() + "\\";
    std::snprintf(run_settings.message_path, sizeof run_settings.message_path, "%s", prefix.c_str());
    if (echomail) run_settings.params.option_flags |= kFlagEchomail;
    // Names change during renumbering, so the text, which differs for each message, tells which
    // one a file holds.
    std::map<std::string, Bytes> originals;  // by text
    // Row 0 is unused. Nothing points to 2 or 5, the two messages to be deleted, so each pointer
    // has a survivor to follow.
    const int16_t replies[9][2] = {{0, 0}, {4, 3}, {0, 0}, {1, 8}, {0, 0}, {0, 0}, {3, 8}, {0, 0}, {6, 0}};
    for (int i = 1; i <= 8; ++i) {
      MessageFields fields;
      fields.reply_to = replies[i][0];
      fields.next_reply = replies[i][1];
      std::string name = std::to_string(i) + ".MSG";
      fields.text = "Text of message " + std::to_string(i);
      originals[fields.text] = write_message(dir.path(), name, fields);
    }
    std::vector<MessageEntry> entry(100);
    MessageTable table{entry.data(), 100};
    testing::internal::CaptureStdout();
    AreaRun scanning(run_settings, &console());
    ScanResult scan = scan_message_area(scanning, &table);
    sort_message_table(&table, scan.count);
    for (int p = 1; p <= scan.count; ++p)
      if (entry[p].old_number == 2 || entry[p].old_number == 5) entry[p].state = kMarked;
    testing::internal::GetCapturedStdout();

    // Armed after the scan, so the count of calls begins with the planning, deletion and
    // renumbering.
    if (short_transfer)
      arm_short_transfer(call, nth, 100);
    else
      arm_fault(call, nth, EIO);
    std::unique_ptr<Maintenance> maintenance = maintain(&table, scan.count, scan.highest);
    testing::internal::CaptureStdout();
    maintenance->executor.delete_files();
    int result = maintenance->renumber();
    std::string out = testing::internal::GetCapturedStdout();
    // Read before clear_faults; it decides below whether this was the last round.
    int fired = faults_fired();
    clear_faults();

    // A rename that cannot be made stops the renumbering there.
    EXPECT_EQ(out.find("Could not rename ") != std::string::npos ? kRenumberStopped : 6, result);
    // A deletion that failed says so, before renumbering begins.
    while (out.rfind("Can't delete " + prefix, 0) == 0 && out.find('\n') != std::string::npos)
      out.erase(0, out.find('\n') + 1);
    const std::string heading = "Renumbering & Relinking Messages........\n";
    ASSERT_EQ(heading, out.substr(0, heading.size()));
    for (size_t at = heading.size(); at < out.size();) {
      size_t end = out.find('\n', at);
      ASSERT_NE(std::string::npos, end) << out;
      std::string line = out.substr(at, end - at);
      EXPECT_TRUE(line.rfind("Could not rename " + prefix, 0) == 0 || line.rfind("Can't open " + prefix, 0) == 0 ||
                  line.rfind("Can't write " + prefix, 0) == 0)
          << line;
      at = end + 1;
    }
    std::map<std::string, int> found;
    for (const auto& name : list_dir(dir.path())) {
      Bytes bytes = read_bytes(dir / name);
      ASSERT_GT(bytes.size(), size_t(kHeaderSize)) << name;
      std::string text(bytes.begin() + kHeaderSize, bytes.end());
      // A cut or mixed text matches no original, so damage to the body shows up here even if the
      // file still exists.
      ASSERT_EQ(1u, originals.count(text)) << name;
      ++found[text];
      Bytes original = originals[text];
      EXPECT_EQ(with_replies(bytes, 0, 0), with_replies(original, 0, 0)) << name;
    }
    for (int i = 1; i <= 8; ++i) {
      // The marked messages may be gone or, after a fault, still there. The others must be found
      // exactly once, neither lost nor doubled.
      if (i == 2 || i == 5) continue;
      EXPECT_EQ(1, found["Text of message " + std::to_string(i)]) << "message " << i;
    }
    if (fired == 0) {
      // The last round ran without a fault: the area is exactly renumbered.
      std::vector<std::string> names = list_dir(dir.path());
      EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG"}), names);
      EXPECT_EQ(heading, out);
      // Old numbers 1, 3, 4, 6, 7, 8; message 1's reply to the later 4 is
      // 3 by either area's rule.
      const struct {
        int old_number;
        int16_t reply_to, next_reply;
      } relinked[] = {{1, 3, 2}, {3, 1, 6}, {4, 0, 0}, {6, 2, 6}, {7, 0, 0}, {8, 4, 0}};
      for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        Bytes original = originals["Text of message " + std::to_string(relinked[i].old_number)];
        EXPECT_EQ(with_replies(original, relinked[i].reply_to, relinked[i].next_reply),
                  read_bytes(dir / (std::to_string(i + 1) + ".MSG")));
      }
      break;
    }
    if (call == HostCall::remove) {
      // Rounds in which a remove failed must leave no complaint after the heading, since the
      // leftover file is cleared when a survivor takes its name.
      EXPECT_EQ(heading, out) << "a failed deletion is cleared by the rename";
    }
  }
}

// Both kinds of area are swept because message 1 is relinked by a separate rule in echomail.
TEST(FaultSweep, NoFailingCallLosesAMessage) {
  for (bool echomail : {false, true})
    for (HostCall call : {HostCall::rename, HostCall::remove, HostCall::open, HostCall::read, HostCall::write,
                          HostCall::seek, HostCall::close})
      sweep(call, echomail, false);
}

// A short transfer is a partial success rather than an error, so reads and writes are swept again
// for it.
TEST(FaultSweep, NoShortTransferLosesAMessage) {
  for (bool echomail : {false, true})
    for (HostCall call : {HostCall::read, HostCall::write}) sweep(call, echomail, true);
}

}  // namespace
