// The Windows host (platform/windows/): what it adds to what Windows does by
// itself. Built for Windows only; the POSIX host has host_files_test.cc.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/lock.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Runs the platform calls against real files in a temporary directory. The cases often write a
// file under one spelling and reach it under another, then compare the directory listing, which
// shows the spelling stored on disk. Refusals are checked by their errno as well as by the return
// value. Searches go through one helper that starts a search, drains it and ends it.
class WindowsHost : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> searched(const std::string& pattern) {
    std::vector<std::string> names;
    DirSearch search;
    EXPECT_EQ(0, start_search(pattern.c_str(), &search));
    char name[260];
    while (next_search(&search, name, sizeof name) == 1) names.push_back(name);
    end_search(&search);
    return names;
  }
  TempDir dir_;
};

TEST_F(WindowsHost, RenamesNeverReplaceAndKeepTheCaseStyle) {
  write_text(path("3.msg"), "three");
  write_text(path("2.MSG"), "two");
  errno = 0;
  // 2.MSG is there, so the target counts as taken although 2.msg differs from it in case.
  EXPECT_EQ(-1, rename_file(path("3.MSG").c_str(), path("2.msg").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, rename_file(path("3.msg").c_str(), path("3.MSG").c_str()));  // its own other spelling
  EXPECT_EQ(EEXIST, errno);
  // The stored file is 3.msg, so asking for 1.MSG gives 1.msg: the case comes from the file on
  // disk, not from either argument.
  EXPECT_EQ(0, rename_file(path("3.MSG").c_str(), path("1.MSG").c_str()));
  EXPECT_EQ(0, rename_file(path("2.msg").c_str(), path("4.MSG").c_str()));
  EXPECT_EQ((std::vector<std::string>{"1.msg", "4.MSG"}), list_dir(dir_.path()));
  EXPECT_EQ("three", [&] {
    Bytes b = read_bytes(path("1.msg"));
    return std::string(b.begin(), b.end());
  }());
}

TEST_F(WindowsHost, ANewFileFollowsItsModelsCase) {
  write_text(path("lread.dat"), "old");
  // The model is stored as lread.dat, so LREAD.NEW must appear as lread.new, even though both
  // arguments are in capitals.
  int h = create_file_like(path("LREAD.NEW").c_str(), OpenMode::create_write_only, path("LREAD.DAT").c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(3, write_file(h, "new", 3));
  EXPECT_EQ(0, close_file(h));
  h = open_file(path("PARAM.DAT").c_str(), OpenMode::create);  // no model: as formed
  ASSERT_GE(h, 0);
  EXPECT_EQ(0, close_file(h));
  EXPECT_EQ((std::vector<std::string>{"PARAM.DAT", "lread.dat", "lread.new"}), list_dir(dir_.path()));
}

TEST_F(WindowsHost, TheSearchGivesOnlyOrdinaryMessageFiles) {
  write_text(path("1.MSG"), "");
  write_text(path("2.msg"), "");
  write_text(path("NOTE.TXT"), "");
  write_text(path("A.B.MSG"), "");
  write_text(path(".MSG"), "");
  make_dir(path("3.MSG"));
  std::vector<std::string> names = searched(dir_.path() + "\\*.MSG");
  // The order in which a search yields names is not under test, so they are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.msg"}), names);
  errno = 0;
  EXPECT_EQ(-1, open_file(path("3.MSG").c_str(), OpenMode::read));
  EXPECT_EQ(EISDIR, errno);
}

TEST_F(WindowsHost, ADriveMapsToItselfUnlessMapped) {
  make_dir(path("BBS"));
  write_text(path("BBS/1.MSG"), "x");
  _putenv_s("KELPIE_DRIVE_Q", dir_.path().c_str());
  EXPECT_TRUE(path_exists("Q:\\BBS\\1.MSG"));
  // No backslash after the colon, a small drive letter and a forward slash must still lead to the
  // same file.
  EXPECT_TRUE(path_exists("q:bbs/1.msg"));
  // On Windows an empty value removes the variable, so Q: is unmapped from here on.
  _putenv_s("KELPIE_DRIVE_Q", "");
  EXPECT_FALSE(path_exists("Q:\\BBS\\1.MSG"));
  // The temp directory's own drive letter, with no mapping, is that drive.
  ASSERT_EQ(':', dir_.path()[1]);
  EXPECT_TRUE(path_exists((dir_.path() + "\\bbs\\1.msg").c_str()));
}

TEST_F(WindowsHost, AnAreaIsHeldByOneHolderAtATime) {
  // Held to the end of the process, which ends with this case.
  EXPECT_EQ(0, lock_directory(dir_.path().c_str()));
  errno = 0;
  // The refusal holds even within the process that already has the lock.
  EXPECT_EQ(-1, lock_directory(dir_.path().c_str()));
  EXPECT_EQ(EWOULDBLOCK, errno);
  // The lock file is not a message file, and no search shows it.
  EXPECT_TRUE(searched(dir_.path() + "\\*.MSG").empty());
}

TEST_F(WindowsHost, IdentitiesFollowAFileThroughARename) {
  write_text(path("5.MSG"), "five");
  FileIdentity before, after, other;
  ASSERT_EQ(0, file_identity(path("5.MSG").c_str(), &before));
  ASSERT_EQ(0, rename_file(path("5.MSG").c_str(), path("2.MSG").c_str()));
  ASSERT_EQ(0, file_identity(path("2.msg").c_str(), &after));
  EXPECT_TRUE(before == after);
  // The first file still exists as 2.MSG, so a new file under its old name must have another
  // identity.
  write_text(path("5.MSG"), "new");
  ASSERT_EQ(0, file_identity(path("5.MSG").c_str(), &other));
  EXPECT_FALSE(before == other);
}

}  // namespace

#endif  // _WIN32
