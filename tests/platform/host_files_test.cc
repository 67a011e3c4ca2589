#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

class HostFiles : public testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    make_dir(dir_ / "area");
    make_dir(dir_ / "Area");  // "AREA" matches both; byte order picks "Area"
    write_text(dir_ / "area/12.msg", "lower");
    write_text(dir_ / "Area/12.msg", "mixed");
    write_text(dir_ / "area/NOTE.MSG", "upper");
  }
  void TearDown() override {
    clear_faults();
    unsetenv("KELPIE_DRIVE_C");
  }

  std::string read_via_platform(const std::string& path) {
    int handle = open_file(path.c_str(), OpenMode::read);
    if (handle < 0) return "<missing>";
    char buffer[64] = {};
    long n = read_file(handle, buffer, sizeof buffer - 1);
    close_file(handle);
    return std::string(buffer, size_t(n < 0 ? 0 : n));
  }

  TempDir dir_;
};

TEST_F(HostFiles, ResolvesEachComponentWithoutLetterCase) {
  const struct {
    std::string path;
    const char* contents;
  } cases[] = {
      {dir_ / "area/12.msg", "lower"},          // exact names win
      {dir_ / "area\\12.MSG", "lower"},         // either separator, case of the last name
      {dir_ / "AREA\\12.MSG", "mixed"},         // first in byte order: "Area" < "area"
      {dir_ / "area\\note.msg", "upper"},
      {dir_ / "area\\\\.\\NOTE.MSG", "upper"},  // empty and "." components
      {dir_ / "area\\missing.msg", "<missing>"},
      {dir_ / "area", "<missing>"},  // a directory does not open as a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.contents, read_via_platform(c.path));
  }
}

TEST_F(HostFiles, DriveLettersGoThroughTheirMapping) {
  EXPECT_FALSE(path_exists("C:\\AREA\\NOTE.MSG"));  // no mapping: the drive is missing
  setenv("KELPIE_DRIVE_C", dir_.path().c_str(), 1);
  EXPECT_TRUE(path_exists("C:\\AREA\\12.MSG"));
  EXPECT_TRUE(path_exists("c:area\\note.msg"));
  EXPECT_TRUE(path_exists("C:"));
  EXPECT_TRUE(path_exists("C:\\"));
  EXPECT_FALSE(path_exists("D:\\AREA"));
}

TEST_F(HostFiles, CreateUsesAnExistingNameInAnyCase) {
  int handle = open_file((dir_ / "area\\note.msg").c_str(), OpenMode::create);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(3, write_file(handle, "new", 3));
  close_file(handle);
  Bytes contents = read_bytes(dir_ / "area/NOTE.MSG");
  EXPECT_EQ("new", std::string(contents.begin(), contents.end()));
  EXPECT_FALSE(file_exists(dir_ / "area/note.msg"));
}

TEST_F(HostFiles, CreateLikeTakesTheLowerCaseOfItsModel) {
  write_text(dir_ / "area/lread.old", "");
  int handle = create_file_like((dir_ / "area\\LREAD.DAT").c_str(), OpenMode::create_write_only,
                                (dir_ / "area\\LREAD.OLD").c_str());
  ASSERT_GE(handle, 0);
  close_file(handle);
  EXPECT_TRUE(file_exists(dir_ / "area/lread.dat"));
  EXPECT_FALSE(file_exists(dir_ / "area/LREAD.DAT"));
}

TEST_F(HostFiles, RenameNeverReplacesAndKeepsTheCaseStyle) {
  std::string area = dir_ / "area\\";
  EXPECT_EQ(-1, rename_file((area + "12.MSG").c_str(), (area + "note.msg").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(0, rename_file((area + "12.MSG").c_str(), (area + "11.MSG").c_str()));
  EXPECT_TRUE(file_exists(dir_ / "area/11.msg"));  // the old name had no upper case
  EXPECT_EQ(0, rename_file((area + "NOTE.MSG").c_str(), (area + "10.MSG").c_str()));
  EXPECT_TRUE(file_exists(dir_ / "area/10.MSG"));
  EXPECT_EQ(-1, rename_file((area + "missing.msg").c_str(), (area + "9.MSG").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(HostFiles, SearchReturnsOrdinaryMessageFilesOnly) {
  std::string area = dir_ / "search";
  make_dir(area);
  for (const char* name : {"1.MSG", "2.msg", "3.Msg", ".4.MSG", "A.B.MSG", ".MSG", "5.MSGX", "6.TXT"})
    write_text(area + "/" + name, "x");
  make_dir(area + "/7.MSG");
  ASSERT_EQ(0, symlink("nowhere", (area + "/8.MSG").c_str()));
  ASSERT_EQ(0, symlink("1.MSG", (area + "/9.MSG").c_str()));

  DirSearch search;
  ASSERT_EQ(0, start_search((area + "\\*.MSG").c_str(), &search));
  std::set<std::string> found;
  char name[256];
  while (next_search(&search, name, sizeof name) == 1) found.insert(name);
  end_search(&search);
  EXPECT_EQ((std::set<std::string>{"1.MSG", "2.msg", "3.Msg", "9.MSG"}), found);

  EXPECT_EQ(-1, start_search((dir_ / "none\\*.MSG").c_str(), &search));
}

TEST_F(HostFiles, ArmedFaultsStrikeTheNthCall) {
  std::string path = dir_ / "area\\NOTE.MSG";
  arm_fault(HostCall::open, 2, EACCES);
  int first = open_file(path.c_str(), OpenMode::read);
  EXPECT_GE(first, 0);
  EXPECT_EQ(-1, open_file(path.c_str(), OpenMode::read));
  EXPECT_EQ(EACCES, errno);
  int third = open_file(path.c_str(), OpenMode::read);
  EXPECT_GE(third, 0);
  EXPECT_EQ(1, faults_fired());

  char buffer[8];
  arm_short_transfer(HostCall::read, 1, 2);
  EXPECT_EQ(2, read_file(third, buffer, 5));
  EXPECT_EQ(3, read_file(third, buffer, 5));

  arm_fault(HostCall::seek, 1, EIO, true);
  EXPECT_EQ(-1, seek_file(first, 0, SeekFrom::start));
  EXPECT_EQ(-1, seek_file(first, 0, SeekFrom::start));
  clear_faults();
  EXPECT_EQ(0, seek_file(first, 0, SeekFrom::start));
  EXPECT_EQ(5, file_length(first));
  close_file(first);
  close_file(third);
}

}  // namespace
