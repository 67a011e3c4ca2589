// Header decoding, message names, the directory scan and the sort.
#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/kelpie.h"
#include "msgarea/msgarea.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {


// Checks how message files become table entries: header bytes are decoded, file names are turned
// into 16-bit numbers, a directory scan fills a table, and a sort orders it by old number. The
// scan cases write real files into a temporary directory, run the scan, and then read result_ for
// the totals and entry_ for the details. Messages sit from position 1 up. Cases that look at
// positions among several files sort first, so they do not depend on the order in which the
// directory lists them.
TEST(MessageHeader, DecodesTheFieldsAtTheirOffsets) {
  MessageFields fields;
  fields.date = dos_date(1992, 2, 29);
  fields.reply_to = -2;
  fields.attribute = 0x0108;
  fields.next_reply = 513;
  Bytes bytes = message_bytes(fields);
  // These two go straight into the raw bytes at offsets 164 and 174, so the checks of timesRead
  // and destNet do not rest on the layout that message_bytes uses.
  put_i16(&bytes[164], 7);
  put_i16(&bytes[174], -9);
  MessageHeader h;
  decode_message_header(bytes.data(), &h);
  EXPECT_EQ(0, std::memcmp(h.fromUserName, "Sender", 7));
  EXPECT_EQ(7, h.timesRead);
  EXPECT_EQ(-9, h.destNet);
  EXPECT_EQ(int16_t(dos_date(1992, 2, 29)), message_date(h));
  EXPECT_EQ(-2, h.replyTo);
  EXPECT_EQ(0x0108, h.attribute);
  EXPECT_EQ(513, h.nextReply);
}

TEST(MessageHeader, EncodingGivesBackEveryByte) {
  uint8_t bytes[kHeaderSize], again[kHeaderSize];
  // The step 7 shares no factor with 256, so a value returns only after 256 bytes and two swapped
  // or misplaced fields cannot look alike by chance.
  for (int i = 0; i < kHeaderSize; ++i) bytes[i] = uint8_t(i * 7 + 3);
  MessageHeader h;
  decode_message_header(bytes, &h);
  encode_message_header(h, again);
  EXPECT_EQ(0, std::memcmp(bytes, again, kHeaderSize));
}

// A number outside the signed 16-bit range wraps instead of failing: 40000 - 65536 gives -25536,
// and 65537 gives 1. Leading blanks and a sign are accepted, and reading stops at the first other
// character. A name with no digits yields 0, so the number alone does not tell NOTE.MSG from
// 0.MSG.
TEST(MessageName, TakesTheLeadingNumber) {
  const struct {
    const char* name;
    int16_t number;
  } cases[] = {
      {"12.MSG", 12},       {"007.msg", 7},       {"NOTE.MSG", 0},     {"65537.MSG", 1},
      {"40000.MSG", -25536}, {"-3.MSG", -3},       {"+5.MSG", 5},       {"  12.MSG", 12},
      {"12abc.MSG", 12},     {"-0.MSG", 0},        {"-.MSG", 0},        {"", 0},
      {"99999999999.MSG", -6145}, {"-70000.MSG", -4464}, {"4500.MSG", 4500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.number, parse_message_number(c.name));
  }
}

MessageEntry entry_numbered(int16_t number) {
  MessageEntry e{};
  e.state = kPresent;
  e.old_number = number;
  e.date = number;  // follows the entry through the sort
  return e;
}

// The two extremes differ by 37268, which does not fit in 16 bits. A comparison that narrowed the
// difference would get -28268 and put 4500 below -32768.
TEST(MessageSort, OrdersByOldNumberEvenFarApart) {
  const MessageEntry low = entry_numbered(-32768), high = entry_numbered(4500);
  EXPECT_LT(compare_old_numbers(&low, &high), 0);
  EXPECT_GT(compare_old_numbers(&high, &low), 0);
  EXPECT_EQ(0, compare_old_numbers(&high, &high));
  std::vector<MessageEntry> entry(9);
  const int16_t numbers[] = {9, 0, 5, -32768, 3, 9, 4500, 1};
  for (int i = 0; i < 8; ++i) entry[i + 1] = entry_numbered(numbers[i]);
  // It still takes part in the sort under number 0, so it lands between -32768 and 1 and is not
  // pushed to either end.
  entry[2] = MessageEntry{};  // an absent entry
  MessageTable table{entry.data(), 9};
  sort_message_table(&table, 8);
  const int16_t sorted[] = {-32768, 0, 1, 3, 5, 9, 9, 4500};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(sorted[i], entry[i + 1].old_number) << "position " << i + 1;
    EXPECT_EQ(sorted[i], entry[i + 1].date) << "position " << i + 1;
  }
  // Position 0 lies outside the sort. Had it been included, -32768 would have ended up here.
  EXPECT_EQ(0, entry[0].old_number);
}

class ScanTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    std::snprintf(run_settings.message_path, sizeof run_settings.message_path, "%s\\", dir_.path().c_str());
  }
  // Armed faults outlive the fixture object, so one that a test left unfired would otherwise
  // strike in a later test.
  void TearDown() override { clear_faults(); }

  // Scans into a table of `m` entries and returns what was printed.
  std::string scan(int m = 100) {
    // The size counts the unused position 0, so the default of 100 leaves room for 99 messages.
    // Zeroing the entries lets a test scan twice without seeing what the first scan left.
    entry_.assign(size_t(m), MessageEntry{});
    table_ = MessageTable{entry_.data(), int16_t(m)};
    testing::internal::CaptureStdout();
    result_ = scan_message_area(area_run(), &table_);
    return testing::internal::GetCapturedStdout();
  }

  // Runs the scan on a table of `m`: it must end the run with `code` after
  // printing `printed`, and leave the area as it was.
  void expect_scan_ends(int m, int code, const std::string& printed) {
    auto before = area_bytes();
    entry_.assign(size_t(m), MessageEntry{});
    table_ = MessageTable{entry_.data(), int16_t(m)};
    testing::internal::CaptureStdout();
    ScanResult result = scan_message_area(area_run(), &table_);
    EXPECT_EQ(printed, testing::internal::GetCapturedStdout());
    EXPECT_FALSE(result.status.ok());
    EXPECT_EQ(code, result.status.exit_code());
    EXPECT_EQ(before, area_bytes());
  }

  // Keyed by file name, so comparing two snapshots shows a file that was added, removed or renamed
  // as well as one whose contents changed.
  std::map<std::string, Bytes> area_bytes() {
    std::map<std::string, Bytes> bytes;
    for (const auto& name : list_dir(dir_.path())) bytes[name] = read_bytes(dir_ / name);
    return bytes;
  }

  TempDir dir_;
  // Owns the storage that table_ points into; table_ has to be set again after each assign, which
  // may move it.
  std::vector<MessageEntry> entry_;
  MessageTable table_{};
  ScanResult result_{};
};

TEST_F(ScanTest, EmptyDirectory) {
  EXPECT_EQ("Checking:\n", scan());
  EXPECT_EQ(0, result_.highest);
  EXPECT_EQ(0, result_.count);
  run_settings.verbose = true;
  EXPECT_EQ("Checking:\n\n", scan());
}

TEST_F(ScanTest, FillsOneEntryPerFileAndSortsThem) {
  MessageFields nine;
  nine.date = dos_date(1995, 7, 4);
  nine.reply_to = 5;
  nine.next_reply = 12;
  nine.attribute = 0x0008;
  write_message(dir_.path(), "9.MSG", nine);
  write_message(dir_.path(), "3.MSG");
  write_message(dir_.path(), "5.MSG");
  write_text(dir_ / "README.TXT", "not a message");
  auto before = area_bytes();
  scan();
  EXPECT_EQ(9, result_.highest);
  EXPECT_EQ(3, result_.count);
  sort_message_table(&table_, result_.count);
  EXPECT_EQ(3, entry_[1].old_number);
  EXPECT_EQ(5, entry_[2].old_number);
  const MessageEntry& e = entry_[3];
  EXPECT_EQ(kPresent, e.state);
  EXPECT_EQ(9, e.old_number);
  // The scan leaves the new number at 0; it fills in only what the file and its name supply.
  EXPECT_EQ(0, e.new_number);
  EXPECT_EQ(int16_t(nine.date), e.date);
  EXPECT_EQ(12, e.next_reply);
  EXPECT_EQ(5, e.reply_to);
  EXPECT_EQ(0x0008, e.attribute);
  EXPECT_EQ(0, entry_[4].old_number);
  EXPECT_EQ(before, area_bytes());
}

TEST_F(ScanTest, UnreadableFilesAreCountedButAbsent) {
  write_message(dir_.path(), "1.MSG");
  write_message(dir_.path(), "2.MSG");
  write_bytes(dir_ / "3.MSG", Bytes(kHeaderSize - 1, 0x41));  // shorter than a header
  write_message(dir_.path(), "NOTE.MSG");                    // number 0, and no 0.MSG
  write_message(dir_.path(), "40000.MSG");                   // -25536.MSG does not exist
  auto before = area_bytes();
  scan();
  // 3.MSG is too short to read, so its number does not raise the highest, although the file still
  // counts towards the five.
  EXPECT_EQ(2, result_.highest);
  EXPECT_EQ(5, result_.count);
  sort_message_table(&table_, result_.count);
  for (int p = 1; p <= 3; ++p) {
    SCOPED_TRACE(p);
    const MessageEntry zero{};
    // The whole entry is compared, so a file that could not be read may leave neither its number
    // nor part of its header behind. With number 0 these three sort ahead of messages 1 and 2.
    EXPECT_EQ(0, std::memcmp(&zero, &entry_[p], sizeof zero));
  }
  EXPECT_EQ(1, entry_[4].old_number);
  EXPECT_EQ(2, entry_[5].old_number);
  EXPECT_EQ(before, area_bytes());
}

TEST_F(ScanTest, NamesAreReadUnderTheNumbersTheyGive) {
  MessageFields seven;
  seven.attribute = 0x0004;
  write_message(dir_.path(), "007.MSG");
  scan();
  // The name gives 7 and the scan then opens 7.MSG, not the name it found. With no such file the
  // entry stays absent, but it is counted.
  EXPECT_EQ(1, result_.count);
  EXPECT_EQ(kAbsent, entry_[1].state) << "7.MSG does not exist";
  EXPECT_EQ(0, result_.highest);

  write_message(dir_.path(), "7.MSG", seven);
  write_message(dir_.path(), "0.MSG");
  write_message(dir_.path(), "-3.MSG");
  scan();
  EXPECT_EQ(4, result_.count);
  EXPECT_EQ(7, result_.highest);
  sort_message_table(&table_, result_.count);
  const int16_t numbers[] = {-3, 0, 7, 7};
  for (int p = 1; p <= 4; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(kPresent, entry_[p].state);
    EXPECT_EQ(numbers[p - 1], entry_[p].old_number);
  }
  // 007.MSG and 7.MSG both lead to 7.MSG, so both entries carry its attribute; duplicates are
  // kept, not merged.
  EXPECT_EQ(0x0004, entry_[3].attribute);
  EXPECT_EQ(0x0004, entry_[4].attribute);
}

TEST_F(ScanTest, OddNamesAreReadUnderTheirCanonicalNumber) {
  MessageFields one, five;
  // Different attributes show which file really filled an entry, since the oddly named files are
  // written with default fields.
  one.attribute = 0x0001;
  five.attribute = 0x0005;
  write_message(dir_.path(), "1.MSG", one);
  write_message(dir_.path(), "5.MSG", five);
  for (const char* name : {"+5.MSG", " 7.MSG", "-0.MSG", "65537.MSG"}) write_message(dir_.path(), name);
  auto before = area_bytes();
  scan();
  EXPECT_EQ(6, result_.count);
  EXPECT_EQ(5, result_.highest);
  sort_message_table(&table_, result_.count);
  // " 7.MSG" and "-0.MSG" stand for 7.MSG and 0.MSG, which do not exist;
  // "65537.MSG" is 1.MSG and "+5.MSG" is 5.MSG.
  const struct { int16_t state, number, attribute; } expected[] = {
      {kAbsent, 0, 0}, {kAbsent, 0, 0}, {kPresent, 1, 1}, {kPresent, 1, 1}, {kPresent, 5, 5}, {kPresent, 5, 5}};
  for (int p = 1; p <= 6; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(expected[p - 1].state, entry_[p].state);
    EXPECT_EQ(expected[p - 1].number, entry_[p].old_number);
    EXPECT_EQ(expected[p - 1].attribute, entry_[p].attribute);
  }
  EXPECT_EQ(before, area_bytes());
}

TEST_F(ScanTest, VerboseShowsEveryFileReadUnlessQuiet) {
  write_message(dir_.path(), "12.MSG");
  write_message(dir_.path(), "NOTE.MSG");
  run_settings.verbose = true;
  // The number is padded to five columns and ends in a carriage return, so the next one would
  // overwrite it. The line feed closes the display, as it does for an empty directory. NOTE.MSG
  // shows nothing because there is no 0.MSG to read.
  EXPECT_EQ("Checking:\n   12\r\n", scan());
  run_settings.quiet = true;
  EXPECT_EQ("Checking:\n", scan());
}

// The limit on numbers is the table size itself, 100, while the limit on files is one less,
// because position 0 holds no message.
TEST_F(ScanTest, NumberEqualToTheMaximumIsAccepted) {
  write_message(dir_.path(), "100.MSG");
  scan(100);
  EXPECT_EQ(100, result_.highest);
  EXPECT_EQ(1, result_.count);
}

TEST_F(ScanTest, NumberAboveTheMaximumEndsTheRun) {
  write_message(dir_.path(), "101.MSG");
  expect_scan_ends(100, kExitNumberTooHigh, "Checking:\nMessage number 101 exceeds max limit\n");
}

TEST_F(ScanTest, MoreFilesThanPositionsEndTheRun) {
  // 99 files fill the 99 positions of a table of 100.
  for (int i = 1; i <= 99; ++i) write_message(dir_.path(), std::to_string(i) + ".MSG");
  scan(100);
  EXPECT_EQ(99, result_.count);
  EXPECT_EQ(99, result_.highest);

  write_message(dir_.path(), "100.MSG");
  // Number 100 is allowed, so it is the hundredth file that ends the run here. The exit code is
  // the same as for a number that is too high, and only the text tells the two apart.
  expect_scan_ends(100, kExitNumberTooHigh, "Checking:\nToo many message files (more than 99)\n");
}

TEST_F(ScanTest, SearchThatFailsEndsTheRunBeforeAnythingChanges) {
  write_message(dir_.path(), "1.MSG");
  // The first search call fails with EIO, which must be reported as an unreadable directory and
  // not taken for an empty one.
  arm_fault(HostCall::search, 1, EIO);
  expect_scan_ends(100, kExitNoDirectory,
                   "Checking:\nCan't read directory " + std::string(run_settings.message_path) + "\n");
}

}  // namespace
