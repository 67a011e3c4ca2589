// SYSTEMxx.DAT area records on real files: the file name per area number, the
// directory and echomail bit taken from the record, and damaged records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {

// A 512-byte SystemRecord: attributes at 4, directory text from 386.
Bytes system_record(uint16_t attributes, const std::string& directory, size_t size = 512) {
  Bytes bytes(512, 0x55);  // unused bytes are not zero, so nothing leans on them
  // Offset 4 holds the attributes as 16 bits; bit 0x0020 is the one the tests below tie to
  // echomail.
  put_i16(&bytes[4], attributes);
  // The directory field runs from 386 to the record's end (386 + 126 = 512). Clearing it first
  // leaves a zero byte behind any text shorter than 126 characters.
  std::memset(&bytes[386], 0, 126);
  std::memcpy(&bytes[386], directory.data(), std::min<size_t>(directory.size(), 126));
  // Cut last, so that the fixed offsets above are always inside the buffer; a size of 511 loses
  // just the final byte of the directory field.
  bytes.resize(size);
  return bytes;
}

// Each test gets a directory of its own and starts from reset settings with no fault armed. Faults
// are cleared again afterwards, so one that was armed but not used up cannot hit a later test.
class AreaRecord : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    system_path_ = dir_.path() + "\\";
    // A known tag, so that a lookup that writes into this field shows up as a changed string.
    std::strcpy(run_settings.echo_tag, "NEIGHBOUR");
  }
  void TearDown() override { clear_faults(); }

  // Replaces out_ on every call, so a test must check the output of one lookup before it starts
  // the next.
  int run(int16_t area, const std::string& system_path) {
    testing::internal::CaptureStdout();
    int result = read_area_record(said(), run_settings, area, system_path.c_str());
    out_ = testing::internal::GetCapturedStdout();
    return result;
  }

  TempDir dir_;
  std::string system_path_;
  std::string out_;
};

TEST_F(AreaRecord, NamesTheFileByTheAreaNumberInHexadecimal) {
  // The number is padded to two digits (10 gives 0A) but not cut to two (256 gives 100), and a
  // negative one appears as its 16-bit pattern: -2 gives FFFE.
  const struct { int16_t area; const char* name; } cases[] = {
      {0, "SYSTEM00.DAT"},    {10, "SYSTEM0A.DAT"},   {255, "SYSTEMFF.DAT"},
      {256, "SYSTEM100.DAT"}, {300, "SYSTEM12C.DAT"}, {-2, "SYSTEMFFFE.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, run(c.area, system_path_));
    EXPECT_EQ("Couldn't open " + system_path_ + c.name + "!!\n", out_);

    // The directory differs per area, so reading another case's file would be noticed.
    std::string directory = "C:\\AREA\\" + std::to_string(c.area) + "\\";
    write_bytes(dir_ / c.name, system_record(0, directory));
    EXPECT_EQ(1, run(c.area, system_path_));
    EXPECT_EQ("", out_);
    EXPECT_STREQ(directory.c_str(), run_settings.message_path);
  }
}

TEST_F(AreaRecord, WithoutASystemPathLooksInTheCurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  EXPECT_EQ(-1, run(10, ""));
  EXPECT_EQ("Couldn't open SYSTEM0A.DAT!!\n", out_);
  write_bytes(dir_ / "SYSTEM0A.DAT", system_record(0, "D:\\TEN"));
  EXPECT_EQ(1, run(10, ""));
  EXPECT_STREQ("D:\\TEN", run_settings.message_path);
  // The working directory belongs to the whole process; later tests would otherwise start in this
  // test's directory.
  ASSERT_EQ(0, chdir(cwd));
}

TEST_F(AreaRecord, OnlySetsTheEchomailFlag) {
  // 0xFFDF is every bit except 0x0020, so no other attribute may set the flag. The last row shows
  // that a clear bit leaves a flag set earlier alone.
  const struct { uint16_t attributes; uint16_t flags_before; uint16_t flags_after; } cases[] = {
      {0x0020, kFlagRelink, kFlagRelink | kFlagEchomail},
      {0xFFDF, kFlagRelink, kFlagRelink},
      {0x0000, kFlagRelink | kFlagEchomail, kFlagRelink | kFlagEchomail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    run_settings.params.option_flags = c.flags_before;
    write_bytes(dir_ / "SYSTEM0C.DAT", system_record(c.attributes, "C:\\MSG\\"));
    EXPECT_EQ(1, run(12, system_path_));
    EXPECT_EQ(c.flags_after, run_settings.params.option_flags);
  }
}

TEST_F(AreaRecord, RefusesShortFilesAndBadDirectories) {
  std::string path = system_path_ + "SYSTEM0C.DAT";
  // 3 + 60 + 1 = 64 characters, the longest directory accepted; dir65 is one over.
  std::string dir64 = "C:\\" + std::string(60, 'D') + "\\";
  std::string dir65 = "C:\\" + std::string(61, 'E') + "\\";
  Bytes unterminated = system_record(0x0020, "");
  // Fills all 126 bytes, leaving no terminator inside the field.
  std::memset(&unterminated[386], 'F', 126);
  const struct { const char* what; Bytes file; const char* error; } cases[] = {
      {"511 bytes", system_record(0x0020, "C:\\MSG\\", 511), "Error reading "},
      {"empty", {}, "Error reading "},
      {"65 characters", system_record(0x0020, dir65), "Bad directory in "},
      {"no zero byte", unterminated, "Bad directory in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the defaults, where kFlagRelink is the only option set. As the
    // refused records carry the echomail bit or are empty, the checks below prove that a refusal
    // changes no setting.
    reset_run_settings();
    std::strcpy(run_settings.echo_tag, "NEIGHBOUR");
    write_bytes(dir_ / "SYSTEM0C.DAT", c.file);
    EXPECT_EQ(-1, run(12, system_path_));
    EXPECT_EQ(c.error + path + "!!\n", out_);
    EXPECT_STREQ("", run_settings.message_path);
    EXPECT_EQ(kFlagRelink, run_settings.params.option_flags);
    EXPECT_STREQ("NEIGHBOUR", run_settings.echo_tag);
  }

  write_bytes(dir_ / "SYSTEM0C.DAT", system_record(0, dir64));
  EXPECT_EQ(1, run(12, system_path_));
  EXPECT_EQ(dir64, run_settings.message_path);
  EXPECT_STREQ("NEIGHBOUR", run_settings.echo_tag);
}

TEST_F(AreaRecord, AFailedReadIsAnErrorReading) {
  write_bytes(dir_ / "SYSTEM0C.DAT", system_record(0, "C:\\MSG\\"));
  // The file on disk is a whole, valid record, so the error can come only from the read. A read
  // cut to 300 of the 512 bytes must end in the same message.
  arm_fault(HostCall::read, 1, EIO);
  EXPECT_EQ(-1, run(12, system_path_));
  EXPECT_EQ("Error reading " + system_path_ + "SYSTEM0C.DAT!!\n", out_);
  arm_short_transfer(HostCall::read, 1, 300);
  EXPECT_EQ(-1, run(12, system_path_));
  EXPECT_EQ("Error reading " + system_path_ + "SYSTEM0C.DAT!!\n", out_);
}

}  // namespace
