// Last-read pointers after renumbering: the mapping rules of the three files
// on tables, then LASTREAD, USER.DAT and LREAD.DAT rewritten on real files.
#include "hostfiles/lastread.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/area_run.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {


// A table after renumbering: survivors {old, new} at positions 1, 2, ...
class Survivors {
 public:
  // Position 0 stays unused, and the table reports 120 entries however few are filled, so the
  // highest position a caller passes is what confines a search to the filled ones. At most 119
  // pairs fit.
  Survivors(std::initializer_list<std::pair<int16_t, int16_t>> numbers) : entries_(120) {
    int position = 1;
    for (const auto& n : numbers) {
      MessageEntry& e = entries_[size_t(position++)];
      e.state = kPresent;
      e.old_number = n.first;
      e.new_number = n.second;
    }
    table_ = {entries_.data(), int16_t(entries_.size())};
  }
  // table_ points into this object's own entries_, so a copied object would go on using the
  // storage of the one it was copied from.
  Survivors(const Survivors&) = delete;
  const MessageTable* table() const { return &table_; }

 private:
  std::vector<MessageEntry> entries_;
  MessageTable table_;
};

// 3, 5, 9 and 12 survived as 1 to 4.
const Survivors ordinary{{3, 1}, {5, 2}, {9, 3}, {12, 4}};
// Message 1 of an echomail area keeps its place without a new number.
const Survivors echomail{{1, 0}, {7, 2}, {8, 3}};

// The expected value is the new number of the last survivor at or below the pointer, looking down
// from the highest position. With the ordinary table, 11 lies between 9 and 12 and gives 3, while
// 2 lies below every survivor and gives 0. Pointers of zero or less come back as they are. A
// highest position of 2 hides 9 and 12, so pointer 12 gives 2.
TEST(LastreadMapping, LastreadPointers) {
  const struct { const Survivors& area; int16_t highest, pointer, expected; } cases[] = {
      {ordinary, 4, 0, 0},   {ordinary, 4, -5, -5},   {ordinary, 4, -32768, -32768},
      {ordinary, 4, 1, 0},   {ordinary, 4, 2, 0},     {ordinary, 4, 3, 1},
      {ordinary, 4, 4, 1},   {ordinary, 4, 5, 2},     {ordinary, 4, 11, 3},
      {ordinary, 4, 12, 4},  {ordinary, 4, 32767, 4}, {ordinary, 2, 12, 2},
      {echomail, 3, 1, 0},   {echomail, 3, 6, 0},     {echomail, 3, 7, 2},
      {echomail, 3, 100, 3}, {ordinary, 0, 5, 0},     {ordinary, 0, -3, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "highest " << c.highest << ", pointer " << c.pointer);
    EXPECT_EQ(c.expected, map_lastread_pointer(c.area.table(), c.highest, c.pointer));
  }
}

// Here a pointer above 32767 is a large number, not a negative one, so 40000 lies past the last
// survivor and gives 4. A nonzero pointer below every survivor gives 1 with matched false, where
// LASTREAD would give 0. Echomail message 1 counts as a match although its new number is 0, so
// matched cannot be told from the result alone.
TEST(LastreadMapping, UserPointersAreUnsigned) {
  const struct { const Survivors& area; int16_t highest; uint16_t pointer, expected; bool matched; } cases[] = {
      {ordinary, 4, 0, 0, false},     {ordinary, 4, 1, 1, false},     {ordinary, 4, 2, 1, false},
      {ordinary, 4, 3, 1, true},      {ordinary, 4, 4, 1, true},      {ordinary, 4, 5, 2, true},
      {ordinary, 4, 12, 4, true},     {ordinary, 4, 32768, 4, true},  {ordinary, 4, 40000, 4, true},
      {ordinary, 4, 65535, 4, true},  {echomail, 3, 1, 0, true},      {echomail, 3, 6, 0, true},
      {echomail, 3, 7, 2, true},      {ordinary, 0, 5, 1, false},     {ordinary, 0, 40000, 1, false},
      {ordinary, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "highest " << c.highest << ", pointer " << c.pointer);
    // Starts as the opposite of the expected answer, so the check below fails if the mapping does
    // not set it.
    bool matched = !c.matched;
    EXPECT_EQ(c.expected, map_user_pointer(c.area.table(), c.highest, c.pointer, &matched));
    EXPECT_EQ(c.matched, matched);
  }
}

// The search ends at position 2. A pointer that finds nothing there takes the result of the other
// one, and the record is dropped when both find nothing. For 12 and 3, the 12 gives 4 and the 3
// could only match position 1, so both become 4. For 3 and 3 nothing is left and the record goes.
TEST(LastreadMapping, LreadRecordsMapBothPointersOrAreDropped) {
  const struct { const Survivors& area; int16_t highest; uint16_t first, second; bool kept; uint16_t new_first, new_second; } cases[] = {
      {ordinary, 4, 12, 3, true, 4, 4},        {ordinary, 4, 5, 11, true, 2, 3},
      {ordinary, 4, 0, 9, true, 3, 3},         {ordinary, 4, 9, 0, true, 3, 3},
      {ordinary, 4, 40000, 6, true, 4, 2},     {ordinary, 4, 65535, 65535, true, 4, 4},
      {ordinary, 4, 4, 4, false, 0, 0},        {ordinary, 4, 3, 3, false, 0, 0},  // position 1 never examined
      {ordinary, 4, 0, 0, false, 0, 0},        {ordinary, 1, 12, 12, false, 0, 0},
      {ordinary, 0, 5, 5, false, 0, 0},        {echomail, 3, 1, 1, false, 0, 0},
      {echomail, 3, 6, 7, true, 2, 2},         {echomail, 3, 8, 0, true, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "highest " << c.highest << ", pointers " << c.first << " " << c.second);
    // The mapping works in place, so it gets copies and the table of cases stays as written.
    uint16_t first = c.first, second = c.second;
    ASSERT_EQ(c.kept, map_lread_pointers(c.area.table(), c.highest, &first, &second));
    // For a dropped record only the return value counts here; what is left in the two pointers is
    // not checked.
    if (!c.kept) continue;
    EXPECT_EQ(c.new_first, first);
    EXPECT_EQ(c.new_second, second);
  }
}

// Builds file contents from 16-bit words, low byte first. The address for put_i16 is taken after
// the resize, because growing the vector can move its bytes.
Bytes words(std::initializer_list<int> values) {
  Bytes bytes;
  for (int v : values) {
    bytes.resize(bytes.size() + 2);
    put_i16(&bytes[bytes.size() - 2], v);
  }
  return bytes;
}

// The message directory of every file test is a temp directory.
// The binary search must give what the downward search gives on any table:
// rising, with equal or negative numbers, in no order at all, with an
// echomail message 1 (new number 0), and over several highest positions.
TEST(LastreadMapping, TheIndexedSearchAnswersAsTheDownwardSearch) {
  // A fixed seed makes the same tables on each run, so a failing shape can be repeated. The
  // unsigned arithmetic wraps by definition, and dropping the low eight bits leaves a value that
  // is not negative, which the remainders below depend on.
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u, int(state >> 8); };
  // The remainder by 4 picks the order of the old numbers and the remainder by 3 decides on an
  // echomail message 1. As 3 and 4 share no factor, each order is met both with and without that
  // message.
  for (int shape = 0; shape < 240; ++shape) {
    SCOPED_TRACE(shape);
    const int n = next() % 40;
    std::vector<MessageEntry> entries(size_t(n) + 2);
    // Starts between -3 and 3, so a rising table can begin with negative numbers and pass through
    // zero.
    int16_t number = int16_t(next() % 7 - 3);
    for (int p = 1; p <= n; ++p) {
      MessageEntry& e = entries[size_t(p)];
      e.state = kPresent;
      e.new_number = int16_t(p);
      if (shape % 4 == 0) {
        e.old_number = int16_t(next() % 200 - 100);                  // any order
      } else if (shape % 4 == 1) {
        // Old numbers within five values of either end of the 16-bit range, where a comparison
        // that overflows or mixes signed with unsigned gives itself away.
        e.old_number = int16_t(next() % 2 ? 32767 - next() % 5 : -32768 + next() % 5);
      } else {
        number = int16_t(number + next() % 3);                        // rising, repeats
        e.old_number = number;
      }
    }
    // Replaces whatever the loop put at position 1. In a rising table that began below zero this
    // also breaks the order at the front.
    if (shape % 3 == 0 && n > 0) entries[1] = {kPresent, 1, 0, 0, 0, 0, 0};
    const MessageTable table{entries.data(), int16_t(entries.size())};
    // The limits of both readings of a word: 32768, 40000 and 65535 turn negative once cast to
    // int16_t for LASTREAD, and -1 and -32768 turn into 65535 and 32768 for the unsigned mappings.
    std::vector<int> pointers = {0, 1, -1, 32767, -32768, 40000, 65535, 32768};
    // One below, equal to and one above each old number, since the answer can change only around
    // these values.
    for (int p = 1; p <= n; ++p)
      for (int d = -1; d <= 1; ++d) pointers.push_back(entries[size_t(p)].old_number + d);
    for (int i = 0; i < 30; ++i) pointers.push_back(next() % 65536 - 32768);
    // For short tables some of these fall outside 0 to n, such as n - 1 for an empty table or 2
    // when n is 1; the check below skips them.
    for (int highest : {0, 1, 2, n / 2, n - 1, n}) {
      if (highest < 0 || highest > n) continue;
      // One search object serves all pointers for this table and highest position. The third
      // argument is the lowest position examined, which is 2 for LREAD.DAT as in the record test
      // above, and the last is true only for the signed LASTREAD pointers.
      const PointerSearch lastread(&table, int16_t(highest), 1, true);
      const PointerSearch user(&table, int16_t(highest), 1, false);
      const PointerSearch lread(&table, int16_t(highest), 2, false);
      for (int p : pointers) {
        SCOPED_TRACE(testing::Message() << "highest " << highest << ", pointer " << p);
        EXPECT_EQ(map_lastread_pointer(&table, int16_t(highest), int16_t(p)), map_lastread_pointer(lastread, int16_t(p)));
        bool matched_linear, matched_indexed;
        EXPECT_EQ(map_user_pointer(&table, int16_t(highest), uint16_t(p), &matched_linear),
                  map_user_pointer(user, uint16_t(p), &matched_indexed));
        EXPECT_EQ(matched_linear, matched_indexed);
        // Both mappings change their arguments, so each gets its own copy of the pair. The results
        // are compared for dropped records too: the two searches must leave the same values behind
        // even then.
        uint16_t a1 = uint16_t(p), b1 = uint16_t(pointers[size_t(next()) % pointers.size()]), a2 = a1, b2 = b1;
        EXPECT_EQ(map_lread_pointers(&table, int16_t(highest), &a1, &b1), map_lread_pointers(lread, &a2, &b2));
        EXPECT_EQ(a1, a2);
        EXPECT_EQ(b1, b2);
      }
    }
  }
}

// Gives each test a fresh message directory. The configured path ends in a backslash while the
// tests place their files through dir_, so the updates have to find them under that spelling.
// message_path_ keeps the same text for the expected messages.
class PointerFiles : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    std::string path = dir_.path() + "\\";
    // strcpy has no bound of its own; a length strictly below the array size leaves room for the
    // closing zero.
    ASSERT_LT(path.size(), sizeof run_settings.message_path);
    std::strcpy(run_settings.message_path, path.c_str());
    message_path_ = path;
  }
  // A fault that was armed but not reached would otherwise still be waiting in the next test.
  void TearDown() override { clear_faults(); }

  TempDir dir_;
  std::string message_path_;
};

using LastreadFile = PointerFiles;

// Words of zero or less are neither changed nor listed, while 1, which lies below the first
// survivor, becomes 0 and is listed. The output also shows how the switches combine: quiet alone
// silences it, and verbose brings it back.
TEST_F(LastreadFile, RemapsEveryPositiveWordAndLeavesTheOddByte) {
  Bytes before = words({5, 0, -3, 12, 4, 1, 100, 12});
  before.push_back(0x7F);
  Bytes after = words({2, 0, -3, 4, 1, 0, 4, 4});
  after.push_back(0x7F);
  const std::string shown = "Updating " + message_path_ + "LASTREAD:\n" +
                            " 5 ->2\n 12 ->4\n 4 ->1\n 1 ->0\n 100 ->4\n 12 ->4\n";
  const struct { bool quiet, verbose, shows; } cases[] = {
      {false, false, true}, {false, true, true}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << ", verbose " << c.verbose);
    run_settings.quiet = c.quiet;
    run_settings.verbose = c.verbose;
    // Written anew for each case, because the update before it has already moved the pointers.
    write_bytes(dir_ / "LASTREAD", before);
    testing::internal::CaptureStdout();
    update_lastread_file(area_run(), ordinary.table(), 4);
    EXPECT_EQ(c.shows ? shown : "", testing::internal::GetCapturedStdout());
    EXPECT_EQ(after, read_bytes(dir_ / "LASTREAD"));
  }
}

// An empty file and a single byte still print the heading. In the three-byte file the first word
// goes from 5 to 2, and the last byte stays 0x0C since it is only half a word.
TEST_F(LastreadFile, FilesTooShortForAWholePointer) {
  const struct { Bytes before, after; std::string lines; } cases[] = {
      {{}, {}, ""},
      {{0x05}, {0x05}, ""},
      {{0x05, 0x00, 0x0C}, {0x02, 0x00, 0x0C}, " 5 ->2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.size());
    write_bytes(dir_ / "LASTREAD", c.before);
    testing::internal::CaptureStdout();
    update_lastread_file(area_run(), ordinary.table(), 4);
    EXPECT_EQ("Updating " + message_path_ + "LASTREAD:\n" + c.lines, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.after, read_bytes(dir_ / "LASTREAD"));
  }
}

TEST_F(LastreadFile, MissingFileOrFailedWrite) {
  run_settings.quiet = true;
  testing::internal::CaptureStdout();
  // An area nobody has read yet has none, and no pointers to move: it is
  // said under -V alone.
  EXPECT_TRUE(update_lastread_file(area_run(), ordinary.table(), 4));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  run_settings.verbose = true;
  run_settings.quiet = false;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(update_lastread_file(area_run(), ordinary.table(), 4));
  EXPECT_EQ("No " + message_path_ + "LASTREAD: no pointers to move\n", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(file_exists(dir_ / "LASTREAD"));
  run_settings.verbose = false;

  run_settings.quiet = false;
  // In place before the fault is armed, so the first write after arming is the update's own.
  write_bytes(dir_ / "LASTREAD", words({5, 12, 9}));
  // The pointers go back in one write; a failed one leaves them all as
  // they were, none half moved.
  arm_fault(HostCall::write, 1, ENOSPC);
  testing::internal::CaptureStdout();
  update_lastread_file(area_run(), ordinary.table(), 4);
  // No line such as 5 ->2 may appear, because no pointer has moved in the file.
  EXPECT_EQ("Updating " + message_path_ + "LASTREAD:\nCan't write " + message_path_ + "LASTREAD\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(words({5, 12, 9}), read_bytes(dir_ / "LASTREAD"));
}

// Selects the word at offset 256 + 2 * 7 = 270 of a user record.
constexpr int16_t kArea = 7;

// USER.DAT lives in the current directory, so these tests move there.
class UserFile : public PointerFiles {
 protected:
  void SetUp() override {
    PointerFiles::SetUp();
    // The old directory is saved before the change, as TearDown has to return to it.
    ASSERT_TRUE(getcwd(cwd_, sizeof cwd_));
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
  }
  // Goes back first, so the temp directory is no longer the current one when dir_ is destroyed.
  void TearDown() override {
    ASSERT_EQ(0, chdir(cwd_));
    PointerFiles::TearDown();
  }

  std::string run(int16_t area = kArea) {
    testing::internal::CaptureStdout();
    update_user_file(area_run(), ordinary.table(), 4, area);
    return testing::internal::GetCapturedStdout();
  }

  char cwd_[PATH_MAX];
};

// The text is 50 characters long, and its first 40 end with the space after "at".
const char kLongName[] = "Fifty characters of a user name, cut at forty here";

// Record 5 has pointer 4, which moves, so the long name does reach the verbose output.
std::string user_name(int record) {
  if (record == 5) return kLongName;
  char name[24];
  std::snprintf(name, sizeof name, "User %02d", record);
  return name;
}

// The area's pointer of record r (1-based), and what it becomes.
const uint16_t kPointers[] = {0, 1, 3, 12, 4, 40000, 9};
// Matches kPointers by index. Pointer 1 finds no survivor and becomes 1, so its word looks
// untouched; 40000 counts as unsigned and becomes 4.
const uint16_t kMapped[] = {0, 1, 1, 4, 1, 4, 3};

// 30 records (two batches) and a trailing piece; every byte but the area's
// word must come back unchanged.
Bytes user_file(bool mapped, int remapped_records = 30) {
  Bytes bytes;
  for (int r = 1; r <= 30; ++r) {
    Bytes record(1024);
    // The filler depends on the record and on the position in it, and its period of 251 does not
    // line up with 256 or 1024, so shifted or exchanged data shows up in the comparison.
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(r * 13 + i % 251);
    std::string name = user_name(r);
    std::memcpy(record.data(), name.c_str(), name.size() + 1);
    size_t k = size_t(r - 1) % 7;
    // Records beyond remapped_records keep their old pointer, which describes a file whose update
    // stopped part of the way.
    put_i16(&record[256 + 2 * kArea], mapped && r <= remapped_records ? kMapped[k] : kPointers[k]);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  // Too short for a record, so the update has to leave these 100 bytes as they are.
  bytes.insert(bytes.end(), 100, 0xEE);
  return bytes;
}

std::string verbose_lines() {
  std::string lines;
  for (int r = 1; r <= 30; ++r) {
    size_t k = size_t(r - 1) % 7;
    if (kPointers[k] <= 1) continue;  // 0 is left alone, 1 matches nothing
    char line[128];
    // The name is padded and cut to exactly 40 characters, and the carriage return comes before a
    // line, not after it.
    std::snprintf(line, sizeof line, "\r%5d -> %5d: (%d) %-40.40s", kPointers[k], kMapped[k], r, user_name(r).c_str());
    lines += line;
  }
  return lines;
}

// Unlike LASTREAD, verbose does not override quiet here: with both set, only the closing newline
// is printed.
TEST_F(UserFile, RemapsTheAreaWordOfEveryWholeRecord) {
  const std::string heading = "Updating USER records..........\n";
  const struct { bool quiet, verbose; std::string out; } cases[] = {
      {false, false, heading + "\n"},
      {false, true, heading + verbose_lines() + "\n"},
      {true, false, "\n"},
      {true, true, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << ", verbose " << c.verbose);
    run_settings.quiet = c.quiet;
    run_settings.verbose = c.verbose;
    write_bytes(dir_ / "USER.DAT", user_file(false));
    EXPECT_EQ(c.out, run());
    EXPECT_EQ(user_file(true), read_bytes(dir_ / "USER.DAT"));
  }
  // The line format, spelled out once.
  EXPECT_NE(std::string::npos, verbose_lines().find("\r    3 ->     1: (3) User 03" + std::string(33, ' ') + "\r"));
  EXPECT_NE(std::string::npos,
            verbose_lines().find("\r    4 ->     1: (5) Fifty characters of a user name, cut at \r"));
  // As a signed word this pointer would be printed as -25536.
  EXPECT_NE(std::string::npos, verbose_lines().find("\r40000 ->     4: (6) User 06"));
}

TEST_F(UserFile, EmptyOrMissingFile) {
  write_bytes(dir_ / "USER.DAT", {});
  EXPECT_EQ("Updating USER records..........\n\n", run());
  EXPECT_EQ(Bytes{}, read_bytes(dir_ / "USER.DAT"));

  std::remove((dir_ / "USER.DAT").c_str());
  // Even quiet does not suppress the message about a missing file, and the file is not created.
  run_settings.quiet = true;
  EXPECT_EQ("\nCouldn't find USER.DAT!!\n", run());
  EXPECT_FALSE(file_exists(dir_ / "USER.DAT"));
}

// The limit of 1500 bytes holds one whole record and 476 bytes of the next, 1024 ends exactly on a
// record, and 100 holds no whole record; none of them may pass for the end of the file. Mapping a
// record twice would show as well: 12 becomes 4, and a second pass would turn 4 into 1.
TEST_F(UserFile, ShortReadsStillRemapEveryRecordOnce) {
  // A read that stops inside a record hands back only the whole records
  // before it; the rest is read again behind them.
  for (long limit : {1500L, 1024L, 100L}) {
    SCOPED_TRACE(limit);
    write_bytes(dir_ / "USER.DAT", user_file(false));
    clear_faults();
    arm_short_transfer(HostCall::read, 1, limit);
    // The third read is cut as well, so a short read is also met after the update is under way.
    arm_short_transfer(HostCall::read, 3, limit);
    EXPECT_EQ("Updating USER records..........\n\n", run());
    EXPECT_EQ(user_file(true), read_bytes(dir_ / "USER.DAT"));
  }
}

TEST_F(UserFile, AFailedBatchWriteStopsTheUpdate) {
  write_bytes(dir_ / "USER.DAT", user_file(false));
  arm_fault(HostCall::write, 2, ENOSPC);
  EXPECT_EQ("Updating USER records..........\nError writing USER.DAT!!\n", run());
  // The first batch holds 24 records and stays written; records 25 to 30 keep their old pointers.
  EXPECT_EQ(user_file(true, 24), read_bytes(dir_ / "USER.DAT"));
}

// For area -5 the offset would be 256 - 10 = 246, which is inside the record but in front of the
// area words. Nothing is printed, not even the heading.
TEST_F(UserFile, AnAreaWithoutAWordIsLeftAlone) {
  write_bytes(dir_ / "USER.DAT", user_file(false));
  EXPECT_EQ("", run(-5));
  EXPECT_EQ(user_file(false), read_bytes(dir_ / "USER.DAT"));
}

using LreadFile = PointerFiles;

// Eight bytes: four that are carried over unchanged, then the two pointers. The text passed in
// must have at least four characters.
Bytes lread_record(const char* kept, uint16_t first, uint16_t second) {
  Bytes record(kept, kept + 4);
  record.resize(8);
  put_i16(&record[4], first);
  put_i16(&record[6], second);
  return record;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kLreadBefore = join({lread_record("ABCD", 12, 3), lread_record("EFGH", 4, 4),
                                 lread_record("IJKL", 5, 11), lread_record("MNOP", 0, 0),
                                 lread_record("QRST", 0, 9), lread_record("UVWX", 40000, 6),
                                 Bytes{'Z', 'Z', 'Z', 'Z', 'Z'}});
// EFGH and MNOP are gone because neither of their pointers finds a survivor from position 2 up,
// and the five bytes behind the last whole record are not carried over.
const Bytes kLreadAfter = join({lread_record("ABCD", 4, 4), lread_record("IJKL", 2, 3),
                                lread_record("QRST", 3, 3), lread_record("UVWX", 4, 2)});

std::string run_lread() {
  testing::internal::CaptureStdout();
  update_lread_file(area_run(), ordinary.table(), 4);
  return testing::internal::GetCapturedStdout();
}

TEST_F(LreadFile, RebuildsThroughLreadOldKeepingTheLetterCase) {
  const struct { const char* name; bool stale_old; } cases[] = {
      {"LREAD.DAT", true}, {"lread.dat", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir_ / c.name, kLreadBefore);
    // A leftover LREAD.OLD must not block the rename, and the listing below shows that none
    // remains afterwards.
    if (c.stale_old) write_text(dir_ / "LREAD.OLD", "stale");
    EXPECT_EQ("", run_lread());
    EXPECT_EQ(std::vector<std::string>{c.name}, list_dir(dir_.path()));
    EXPECT_EQ(kLreadAfter, read_bytes(dir_ / c.name));
    // Otherwise LREAD.DAT would still be in the directory when the lower-case name is tried.
    std::remove((dir_ / c.name).c_str());
  }
}

// Differs from LASTREAD, where a missing file stays missing.
TEST_F(LreadFile, MissingFileGivesAnEmptyOne) {
  EXPECT_EQ("", run_lread());
  EXPECT_EQ(std::vector<std::string>{"LREAD.DAT"}, list_dir(dir_.path()));
  EXPECT_EQ(Bytes{}, read_bytes(dir_ / "LREAD.DAT"));
}

// Records move in batches of 512; this file takes three of them.
Bytes long_lread_file() {
  Bytes all;
  // The trailing five bytes are left out, since in the middle of the file they would shift the
  // records after them. The result has 200 * 6 = 1200 records, read as 512, 512 and 176.
  for (int i = 0; i < 200; ++i) all.insert(all.end(), kLreadBefore.begin(), kLreadBefore.end() - 5);
  return all;
}

// Whatever step fails, the pointers must be back under their own name in the same letter case,
// with no LREAD.OLD beside them. The third write and the second read fail after part of the new
// file has been written, so that part has to give way to the old contents.
TEST_F(LreadFile, AFailedRebuildKeepsTheOldPointers) {
  const std::string cant_write = "Can't write " + message_path_ + "LREAD.DAT\n";
  const Bytes long_file = long_lread_file();
  const struct { const char* what; const char* name; HostCall call; int nth; std::string out; const Bytes& before; } cases[] = {
      {"rename", "LREAD.DAT", HostCall::rename, 1, "Can't rename " + message_path_ + "LREAD.DAT\n", kLreadBefore},
      {"create", "LREAD.DAT", HostCall::create, 1, cant_write, kLreadBefore},
      {"create, lower case", "lread.dat", HostCall::create, 1, cant_write, kLreadBefore},
      {"open LREAD.OLD", "LREAD.DAT", HostCall::open, 1, cant_write, kLreadBefore},
      {"first write", "LREAD.DAT", HostCall::write, 1, cant_write, kLreadBefore},
      {"third write", "lread.dat", HostCall::write, 3, cant_write, long_file},
      {"second read", "LREAD.DAT", HostCall::read, 2, cant_write, long_file},
      {"close", "LREAD.DAT", HostCall::close, 1, cant_write, kLreadBefore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(dir_ / c.name, c.before);
    clear_faults();
    arm_fault(c.call, c.nth, EIO);
    EXPECT_EQ(c.out, run_lread());
    // Shows that the failing call was really reached; without this, a step that is no longer made
    // could go unnoticed.
    EXPECT_EQ(1, faults_fired());
    clear_faults();
    EXPECT_EQ(std::vector<std::string>{c.name}, list_dir(dir_.path()));
    EXPECT_EQ(c.before, read_bytes(dir_ / c.name));
    std::remove((dir_ / c.name).c_str());
  }

  // An LREAD.OLD that cannot be removed stands in the way of the rename.
  write_bytes(dir_ / "LREAD.DAT", kLreadBefore);
  write_text(dir_ / "LREAD.OLD", "stale");
  // The rename is then given up, and both files must keep their contents.
  arm_fault(HostCall::remove, 1, EACCES);
  EXPECT_EQ("Can't rename " + message_path_ + "LREAD.DAT\n", run_lread());
  EXPECT_EQ(kLreadBefore, read_bytes(dir_ / "LREAD.DAT"));
  EXPECT_EQ(Bytes({'s', 't', 'a', 'l', 'e'}), read_bytes(dir_ / "LREAD.OLD"));
}

}  // namespace
