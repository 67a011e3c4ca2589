// The power-cut model of the fault seam (platform/power_cut.cc) on its own:
// a directory of a few files changed through the host layer in a forked
// child that then loses the power keeps what the model says it keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

ino_t inode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

int in_child_losing_power(const std::string& stash, uint64_t seed, const std::function<void()>& changes) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    record_for_power_cut(stash.c_str());
    changes();
    cut_power(seed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_at(const std::string& path, long offset, const std::string& text, bool sync) {
  int h = open_file(path.c_str(), OpenMode::read_write);
  ASSERT_GE(h, 0);
  write_file_at(h, offset, text.data(), long(text.size()));
  if (sync) sync_file(h);
  close_file(h);
}

void create(const std::string& path, const std::string& text, bool sync) {
  int h = open_file(path.c_str(), OpenMode::create);
  ASSERT_GE(h, 0);
  write_file(h, text.data(), long(text.size()));
  if (sync) sync_file(h);
  close_file(h);
}

std::string text_of(const std::string& path) {
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// Seed 0: what was synced stays, names and bytes, and nothing else does; a
// file the cut gives back its name is the same file (inode) as before.
TEST(PowerCutModel, KeepsWhatWasSyncedAndNothingElse) {
  TempDir dir, stash;
  const std::string d = dir.path();
  write_text(d + "/A", "old A");
  write_text(d + "/B", "old B");
  write_text(d + "/E", "old E");
  write_text(d + "/F", "old F");
  write_text(d + "/G", "old G");
  const ino_t a = inode_of(d + "/A"), b = inode_of(d + "/B"), e = inode_of(d + "/E");
  int code = in_child_losing_power(stash.path(), 0, [&] {
    LaterSyncs later;
    for (const char* name : {"/F", "/G"}) {
      int h = open_file((d + name).c_str(), OpenMode::read_write);
      write_file_at(h, 0, "new", 3);
      close_to_sync_later(h, &later);
      if (name[1] == 'F') sync_closed_files(&later);  // G's data is not synced
    }
    write_at(d + "/A", 0, "new", true);       // synced data
    create(d + "/D", "all of D", true);       // synced data, and then its name
    rename_file((d + "/A").c_str(), (d + "/A2").c_str());
    sync_directory(d.c_str());
    write_at(d + "/B", 0, "NEW", false);      // data not synced
    create(d + "/C", "all of C", true);       // data synced, its name not
    rename_file((d + "/B").c_str(), (d + "/B2").c_str());  // not synced
    delete_file((d + "/E").c_str());          // not synced
  });
  EXPECT_EQ(kFaultExitCode, code);
  EXPECT_EQ((std::vector<std::string>{"A2", "B", "D", "E", "F", "G"}), list_dir(d));
  EXPECT_EQ("new F", text_of(d + "/F"));
  EXPECT_EQ("old G", text_of(d + "/G"));
  EXPECT_EQ("new A", text_of(d + "/A2"));
  EXPECT_EQ("old B", text_of(d + "/B"));
  EXPECT_EQ("all of D", text_of(d + "/D"));
  EXPECT_EQ("old E", text_of(d + "/E"));
  EXPECT_EQ(a, inode_of(d + "/A2"));
  EXPECT_EQ(b, inode_of(d + "/B"));
  EXPECT_EQ(e, inode_of(d + "/E"));
  EXPECT_TRUE(list_dir(stash.path()).empty());
}

// A syncfs keeps everything before it; other seeds keep any set of the later
// pages and a prefix of each directory's later changes, and between them
// reach more than all or nothing.
TEST(PowerCutModel, KeepsAnySetOfPagesAndAPrefixOfNames) {
  std::set<std::string> contents, listings;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir, stash;
    const std::string d = dir.path();
    write_text(d + "/F", std::string(3 * 4096, '.'));
    write_text(d + "/S", "old S");
    int code = in_child_losing_power(stash.path(), seed, [&] {
      write_at(d + "/S", 0, "new", false);
      create(d + "/X0", "", false);
      sync_file_system(d.c_str());
      write_at(d + "/F", 4096 - 1, std::string(2 * 4096 + 2, '#'), false);  // four pages
      for (const char* name : {"/X1", "/X2", "/X3"}) create(d + name, "", false);
    });
    ASSERT_EQ(kFaultExitCode, code);
    EXPECT_EQ("new S", text_of(d + "/S"));
    // The write ends one byte into a fourth page, which only it made.
    std::string f = text_of(d + "/F");
    ASSERT_TRUE(f.size() == 3 * 4096 || f.size() == 3 * 4096 + 1) << f.size();
    std::string written(3 * 4096 + 1, '#');
    std::fill(written.begin(), written.begin() + 4095, '.');
    const std::string old_bytes(3 * 4096, '.');
    for (size_t page = 0; page * 4096 < f.size(); ++page) {
      std::string part = f.substr(page * 4096, 4096);
      EXPECT_TRUE(part == old_bytes.substr(page * 4096, 4096) || part == written.substr(page * 4096, 4096))
          << "page " << page << " neither old nor new";
    }
    contents.insert(f);
    std::string names;
    for (const std::string& name : list_dir(d)) names += name + " ";
    EXPECT_TRUE(names == "F S X0 " || names == "F S X0 X1 " || names == "F S X0 X1 X2 " ||
                names == "F S X0 X1 X2 X3 ")
        << names;
    listings.insert(names);
  }
  EXPECT_LT(2u, contents.size());
  EXPECT_LT(2u, listings.size());
}

}  // namespace
