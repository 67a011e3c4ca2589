// The walk of a system file's path through symbolic links, on the host
// layer alone: the DOS conventions on the way to and through a link, the
// bound on a chain's length, and where a linked file lies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

class HostLinks : public testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    make_dir(dir_ / "real");
    write_text(dir_ / "real/LASTREAD", "pointers");
  }
  void TearDown() override { unsetenv("KELPIE_DRIVE_C"); }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), (dir_ / name).c_str())) << name;
  }
  // The bytes through open_linked_file, or the errno of its failure.
  std::string read_linked(const std::string& path) {
    int handle = open_linked_file(path.c_str(), OpenMode::read);
    if (handle < 0) return "errno " + std::to_string(errno);
    char buffer[64] = {};
    long n = read_file(handle, buffer, sizeof buffer - 1);
    close_file(handle);
    return std::string(buffer, size_t(n < 0 ? 0 : n));
  }
  TempDir dir_;
};

TEST_F(HostLinks, PathsThroughLinksKeepTheDosConventions) {
  link("real", "shared");
  link("real/LASTREAD", "lastread.lnk");
  setenv("KELPIE_DRIVE_C", dir_.path().c_str(), 1);
  const struct {
    std::string path;
    std::string read;
  } cases[] = {
      {dir_ / "shared/LASTREAD", "pointers"},
      {dir_ / "SHARED\\lastread", "pointers"},  // letter case before and after the link
      {"C:\\SHARED\\LastRead", "pointers"},     // a drive letter
      {"C:LASTREAD.LNK", "pointers"},           // the file's own link, in another case
      {"C:\\shared\\missing", "errno " + std::to_string(ENOENT)},
      {"C:\\shared", "errno " + std::to_string(EISDIR)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read, read_linked(c.path)) << c.path;
}

// 40 links of a chain are followed; the 41st is refused, as a loop is.
TEST_F(HostLinks, AChainOfFortyLinksIsTheLongestFollowed) {
  link("real/LASTREAD", "l1");
  for (int n = 2; n <= 41; ++n) link("l" + std::to_string(n - 1), "l" + std::to_string(n));
  EXPECT_EQ("pointers", read_linked(dir_ / "l40"));
  EXPECT_EQ("errno " + std::to_string(ELOOP), read_linked(dir_ / "l41"));
  RefusedLink refused;
  EXPECT_FALSE(refused_link_of((dir_ / "l41").c_str(), &refused)) << "a chain too long has no owner to blame";
}

// Where a linked file lies, followed to its end: the file the last link
// names, there or not yet.
TEST_F(HostLinks, ALinkedFileLiesWhereItsLastLinkLeads) {
  link("../real/LASTREAD", "real/hop");
  link("real/hop", "lastread");
  link("real/none", "dangling");
  const struct {
    std::string path;
    std::string lies;
    bool through_link;
  } cases[] = {
      {dir_ / "lastread", dir_ / "real/LASTREAD", true},
      {dir_ / "dangling", dir_ / "real/none", true},
      {dir_ / "real/LASTREAD", dir_ / "real/LASTREAD", false},
      {dir_ / "real\\not.yet", dir_ / "real/not.yet", false},
  };
  for (const auto& c : cases) {
    char lies[4096];
    bool through_link = !c.through_link;
    ASSERT_EQ(0, linked_file_path(c.path.c_str(), lies, int(sizeof lies), &through_link)) << c.path;
    EXPECT_EQ(c.lies, lies) << c.path;
    EXPECT_EQ(c.through_link, through_link) << c.path;
  }
}

}  // namespace
