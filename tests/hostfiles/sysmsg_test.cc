// The release 1.20 area lookup on a system directory holding NUMBER.MDX
// (built by the index writer) and SYSMSG.DAT.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cbt/cbt.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/cbt/cbt_fixture.h"
#include "tests/support/index_writer.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {

using cbt_test::area_key;
using cbt_test::open_descriptors;

// A SysmsgRecord: 142 bytes of fixed part, then the directory text.
Bytes sysmsg_record(const std::string& directory, uint16_t attributes = 0, int length = -1) {
  // The filler is not zero, so a field read from a wrong offset does not pass for an empty one.
  Bytes bytes(142 + directory.size(), 0x5A);
  put_i16(&bytes[94], attributes);
  // A negative length stores the true size of the text; other values let a test make the length
  // byte disagree with the bytes that follow.
  bytes[118] = uint8_t(length < 0 ? int(directory.size()) : length);
  // Copied byte by byte: an insert at the end draws a false bounds warning
  // from the optimiser.
  for (size_t i = 0; i < directory.size(); ++i) bytes[142 + i] = uint8_t(directory[i]);
  return bytes;
}

// Each lookup goes from the area number through NUMBER.MDX to an offset, and from there to the
// record in SYSMSG.DAT, whose directory ends up in run_settings.message_path. The tests build both
// files with write_system and then call run.
class SysmsgTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    // The slash belongs to the path, because file names are appended to it directly.
    system_ = dir_.path() + "/";
    // A marker that shows whether a failed lookup touched the path.
    std::strcpy(run_settings.message_path, "UNCHANGED");
  }
  void TearDown() override { clear_faults(); }

  // Records for the areas, one after another behind 30 bytes of something
  // else, and an index of three levels holding each area's offset.
  void write_system(const std::vector<std::pair<int, Bytes>>& areas, std::vector<IndexPair> extra = {}) {
    // The first record therefore starts at offset 30, which keeps a real offset apart from zero.
    Bytes sysmsg(30, 0xEE);
    // The extra pairs enter the index without a record of their own, for keys that lead nowhere or
    // must not match.
    std::vector<IndexPair> pairs = std::move(extra);
    for (const auto& a : areas) {
      // The size before the record is appended is the offset where it starts.
      pairs.push_back({area_key(a.first), int32_t(sysmsg.size())});
      sysmsg.insert(sysmsg.end(), a.second.begin(), a.second.end());
    }
    write_bytes(dir_ / "SYSMSG.DAT", sysmsg);
    index_ = write_index(dir_ / "NUMBER.MDX", pairs, {512, 2, 2, KeyPlacement::shuffled, true});
  }
  // The lookup with stdout captured; every file it opened is closed again.
  int run(int16_t area, std::string* out, const std::string& system = "\x01") {
    int before = open_descriptors();
    testing::internal::CaptureStdout();
    // The one-character default stands for system_, because a default argument cannot name a
    // member. An empty string stays available as a value of its own.
    int result = read_sysmsg_area(said(), run_settings, area, system == "\x01" ? system_.c_str() : system.c_str());
    *out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, open_descriptors());
    return result;
  }
  TempDir dir_;
  std::string system_;
  BuiltIndex index_;
};

// Attributes 0x0021 set the echomail flag and 0x0001 do not, so it is bit 0x0020 that decides. The
// 64 letters of area 1000 are the longest directory accepted; RecordFailures shows 65 being
// refused.
TEST_F(SysmsgTest, FindsTheDirectoryAndEchomailFlag) {
  write_system({{3, sysmsg_record("C:\\MSG\\THREE")},
                {7, sysmsg_record("C:\\MSG\\SEVEN", 0x0001)},
                {12, sysmsg_record("C:\\MSG\\ECHO12", 0x0021)},
                {200, sysmsg_record("D:\\X")},
                {1000, sysmsg_record(std::string(64, 'L'))}});
  const struct {
    int16_t area;
    const char* path;
    bool echomail;
  } cases[] = {{7, "C:\\MSG\\SEVEN", false}, {12, "C:\\MSG\\ECHO12", true}, {3, "C:\\MSG\\THREE", false},
               {200, "D:\\X", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    // Needed between areas, because the flag set by area 12 would otherwise still be there for
    // area 3.
    reset_run_settings();
    std::string out;
    EXPECT_EQ(1, run(c.area, &out));
    EXPECT_EQ("", out);
    EXPECT_STREQ(c.path, run_settings.message_path);
    EXPECT_EQ(c.echomail ? kFlagRelink | kFlagEchomail : kFlagRelink, run_settings.params.option_flags);
  }
  std::string out;
  EXPECT_EQ(1, run(1000, &out));
  EXPECT_EQ(std::string(64, 'L'), run_settings.message_path);
  // The flag is only ever set, never cleared.
  run_settings.params.option_flags = kFlagEchomail;
  EXPECT_EQ(1, run(7, &out));
  EXPECT_EQ(kFlagEchomail, run_settings.params.option_flags);
  // Closing the index rewrote block 0 with the same bytes.
  EXPECT_EQ(index_.bytes, read_bytes(dir_ / "NUMBER.MDX"));
}

TEST_F(SysmsgTest, AreaNotInTheIndexPrintsNothing) {
  // Area 9's search stops at 00012, and an item of a repeated key does not
  // count either; 500 lies after every key. Area -25536 is looked up by
  // all six characters of its key, so -25539 does not answer for it.
  write_system({{7, sysmsg_record("C:\\A")}, {12, sysmsg_record("C:\\B")}}, {{"-25539", 30}});
  for (int area_value : {9, 0, 500, -1, -25536}) {
    const auto area = int16_t(area_value);
    SCOPED_TRACE(area);
    std::string out;
    EXPECT_EQ(-1, run(area, &out));
    EXPECT_EQ("", out);
    EXPECT_STREQ("UNCHANGED", run_settings.message_path);
    // The offset search by itself gives the same answer, so the failure comes from the index and
    // not from reading a record.
    EXPECT_EQ(-1, find_sysmsg_offset(said(), area, system_.c_str()));
  }
  // The same index does answer for area 7, whose record is the first one behind the 30 leading
  // bytes.
  EXPECT_EQ(30, find_sysmsg_offset(said(), 7, system_.c_str()));
}

// The damaged indexes are copies of one good index with a single change each. A control block that
// cannot be used is reported in two lines, while a damaged root found during the search prints
// nothing and looks like a missing area.
TEST_F(SysmsgTest, IndexFailuresPrintTheReport) {
  write_system({{7, sysmsg_record("C:\\A")}});
  Bytes good = read_bytes(dir_ / "NUMBER.MDX");
  Bytes parity = good;
  // Flipping one bit is enough to upset the parity of the control record.
  parity[2] ^= 1;
  Bytes too_big = good;
  put_i16(too_big.data(), 1024);
  Bytes corrupt = good;
  // Changes a word inside the root block, so opening succeeds and only the search runs into it.
  put_i16(&corrupt[size_t(index_.root) * 512 + 12], 999);
  const struct {
    const char* name;
    Bytes bytes;
    const char* out;
  } cases[] = {
      {"missing", {}, "context: opening btree file for read/write, function: cbopen\ncannot open a btree file\n"},
      {"block size", too_big, "context: opening btree file for read/write, function: cbopen\nbtree block size error\n"},
      {"parity", parity, "context: reading control record, function: cbopen\ncontrol record parity error\n"},
      {"short", Bytes(good.begin(), good.begin() + 100),
       "context: reading control record, function: cbopen\nerror getting disk block\n"},
      {"damaged root", corrupt, ""},  // a failed lookup is a key not found
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first because the case with empty bytes stands for no index at all.
    std::remove((dir_ / "NUMBER.MDX").c_str());
    if (!c.bytes.empty()) write_bytes(dir_ / "NUMBER.MDX", c.bytes);
    std::string out;
    EXPECT_EQ(-1, run(7, &out));
    EXPECT_EQ(c.out, out);
    EXPECT_STREQ("UNCHANGED", run_settings.message_path);
    // The library was left without a pool.
    EXPECT_EQ(1, cbinit(0, 0));
    // Gives back the pool just made, or the lookup of the next case could not make its own.
    EXPECT_EQ(1, cbexit());
  }
}

// The test holds the buffer pool itself, so the lookup fails to make one. It must also leave the
// existing pool alone, which the final cbexit shows by succeeding.
TEST_F(SysmsgTest, PoolThatCannotBeMadeIsReported) {
  write_system({{7, sysmsg_record("C:\\A")}});
  ASSERT_EQ(1, cbinit(0, 0));
  std::string out;
  EXPECT_EQ(-1, run(7, &out));
  EXPECT_EQ("context: allocating buffer pool, function: cbinit\nbuffer pool error\n", out);
  EXPECT_EQ(1, cbexit());
}

// The text C:\X takes 4 bytes. Cutting those 4 leaves a whole fixed part and an empty directory,
// which counts as bad; cutting one more leaves 141 of the 142 fixed bytes, and cutting 146 ends
// the file at the record's offset, both of which count as read errors.
TEST_F(SysmsgTest, RecordFailures) {
  const std::string sysmsg = system_ + "SYSMSG.DAT";
  const struct {
    const char* name;
    Bytes record;
    int cut;  // bytes taken off the end of SYSMSG.DAT
    const char* out;
  } cases[] = {
      {"length 0", sysmsg_record("", 0), 0, "Bad directory in %s!!\n"},
      {"length 65", sysmsg_record(std::string(65, 'D')), 0, "Bad directory in %s!!\n"},
      {"length 255", sysmsg_record("C:\\X", 0, 255), 0, "Bad directory in %s!!\n"},
      {"text missing", sysmsg_record("C:\\X", 0, 4), 4, "Bad directory in %s!!\n"},
      {"text begins with zero", sysmsg_record(std::string("\0AB", 3)), 0, "Bad directory in %s!!\n"},
      {"ends inside the fixed part", sysmsg_record("C:\\X"), 4 + 1, "Error reading %s!!\n"},
      {"ends before the record", sysmsg_record("C:\\X"), 4 + 142, "Error reading %s!!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_system({{7, c.record}});
    // The file is cut after the index is built, so the index still points to where the record
    // began.
    Bytes bytes = read_bytes(sysmsg);
    bytes.resize(bytes.size() - size_t(c.cut));
    write_bytes(sysmsg, bytes);
    std::string out;
    EXPECT_EQ(-1, run(7, &out));
    char expected[256];
    // c.out is the format, and the path of this test's SYSMSG.DAT goes in at %s.
    std::snprintf(expected, sizeof expected, c.out, sysmsg.c_str());
    EXPECT_EQ(expected, out);
    EXPECT_STREQ("UNCHANGED", run_settings.message_path);
    EXPECT_EQ(kFlagRelink, run_settings.params.option_flags);
  }
  // An offset past the end of the file.
  write_system({{7, sysmsg_record("C:\\A")}}, {{"00008", 100000}});
  std::string out;
  EXPECT_EQ(-1, run(8, &out));
  EXPECT_EQ("Error reading " + sysmsg + "!!\n", out);
  // The index still finds area 7, so only the opening of the record file fails.
  std::remove(sysmsg.c_str());
  EXPECT_EQ(-1, run(7, &out));
  EXPECT_EQ("\nFailed to open " + sysmsg + "\n", out);
}

// A text shorter than its length byte says is accepted as long as it is not empty: with length 30
// and 12 bytes left in the file, those 12 are the directory. A zero byte ends it early, and bytes
// beyond the stated length are ignored.
TEST_F(SysmsgTest, DirectoryTextsThatAreCutShort) {
  const struct {
    const char* name;
    Bytes record;
    int cut;
    const char* path;
  } cases[] = {
      {"exactly its length, more bytes behind", sysmsg_record("C:\\MSG\\AREA1ZZZZ", 0, 12), 0, "C:\\MSG\\AREA1"},
      {"file ends inside the text", sysmsg_record("C:\\MSG\\AREA1", 0, 30), 0, "C:\\MSG\\AREA1"},
      {"zero inside the text", sysmsg_record(std::string("C:\\A\0B", 6)), 0, "C:\\A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_run_settings();
    write_system({{7, c.record}});
    std::string out;
    EXPECT_EQ(1, run(7, &out));
    EXPECT_EQ("", out);
    EXPECT_STREQ(c.path, run_settings.message_path);
  }
}

TEST_F(SysmsgTest, WithoutASystemPathUsesTheCurrentDirectory) {
  write_system({{7, sysmsg_record("C:\\HERE")}});
  // With a null buffer getcwd allocates the text, which is why it is freed below.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  std::string out;
  int result = run(7, &out, "");
  // Returns before the checks on the result, so the temp directory is not the current one when the
  // test ends.
  ASSERT_EQ(0, chdir(previous));
  std::free(previous);
  EXPECT_EQ(1, result);
  EXPECT_STREQ("C:\\HERE", run_settings.message_path);
}

TEST_F(SysmsgTest, FailedIndexCloseDoesNotLoseTheOffset) {
  write_system({{7, sysmsg_record("C:\\A")}});
  // The lookup itself only reads; the write that fails is the one made for block 0 when the index
  // is closed. The offset was found by then, so the result is still a success.
  arm_fault(HostCall::write, 1, EIO);
  std::string out;
  EXPECT_EQ(1, run(7, &out));
  EXPECT_EQ("", out);
  EXPECT_EQ(1, faults_fired());
  EXPECT_STREQ("C:\\A", run_settings.message_path);
}

TEST(CompareAreaKeys, Table) {
  // Lengths are given separately because some keys contain zero bytes. Those literals are split,
  // since a digit such as 1 right after \0 would become part of the octal escape. An empty key
  // sorts below a longer one although other prefixes compare equal, and \xC0 sorts above A because
  // bytes compare as unsigned.
  const struct {
    const char* a;
    int length_a;
    const char* b;
    int length_b;
    int result;
  } cases[] = {
      {"", 0, "", 0, 0},
      {"", 0, "00007", 5, -1},
      {"00007", 5, "", 0, 1},
      {"00007", 5, "00007", 5, 0},
      {"00007", 5, "00012", 5, -1},
      {"00012", 5, "00007", 5, 1},
      {"abc", 3, "ABC", 3, 0},
      {"abd", 3, "ABC", 3, 1},
      {"000", 3, "00007", 5, 0},  // a prefix compares equal
      {"00007", 5, "000", 3, 0},
      {"0\0" "9", 3, "0\0" "1", 3, 0},  // ends at a zero byte in A
      {"0\0", 2, "0A", 2, -1},          // where a B that goes on is greater
      {"[", 1, "a", 1, 1},              // a compares as A, below [
      {"\xC0", 1, "A", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    EXPECT_EQ(c.result, compare_area_keys(reinterpret_cast<const uint8_t*>(c.a), int16_t(c.length_a),
                                          reinterpret_cast<const uint8_t*>(c.b), int16_t(c.length_b)));
  }
}

// Only the low byte of the count is used, so 256 asks for nothing and 258 for two bytes. The
// buffer has one byte more than the count and is zero wherever the file gave no data; the caller
// frees it.
TEST(ReadCountedString, LengthsAndShortFiles) {
  TempDir dir;
  write_bytes(dir / "TEXT.DAT", Bytes{'A', 'B', 'C', 'D', 'E', 'F'});
  int handle = open_file((dir / "TEXT.DAT").c_str(), OpenMode::read);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(nullptr, read_counted_string(0, handle));
  EXPECT_EQ(nullptr, read_counted_string(256, handle));  // the low byte is 0
  EXPECT_EQ(0, seek_file(handle, 0, SeekFrom::current));  // nothing was read
  char* text = read_counted_string(256 + 2, handle);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("AB", text);
  std::free(text);
  text = read_counted_string(10, handle);  // four bytes left
  ASSERT_NE(nullptr, text);
  // Compares the whole buffer of 10 + 1 bytes, as a string comparison would stop at the first zero
  // and miss what lies behind it.
  EXPECT_EQ(0, std::memcmp("CDEF\0\0\0\0\0\0\0", text, 11));
  std::free(text);
  text = read_counted_string(3, handle);  // at the end
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(0, std::memcmp("\0\0\0", text, 4));
  std::free(text);
  close_file(handle);
}

}  // namespace
