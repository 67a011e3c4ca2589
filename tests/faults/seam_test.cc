// The fault table's ends: the process stops at the nth host call, before it,
// after it, or (a write) after part of it, and nothing behind that point runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

// Runs `body` in a forked child; its exit code, or -1.
int in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text_of(const std::string& path) {
  Bytes b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

TEST(FaultEnd, RenamesEndBeforeOrAfterTheNthCall) {
  const struct { EndAt when; int nth; std::vector<std::string> names; } cases[] = {
      {EndAt::before, 1, {"1", "2"}}, {EndAt::after, 1, {"1", "3"}},
      {EndAt::before, 2, {"1", "3"}}, {EndAt::after, 2, {"1", "4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nth) + (c.when == EndAt::before ? " before" : " after"));
    TempDir dir;
    write_text(dir / "1", "one");
    write_text(dir / "2", "two");
    int code = in_child([&] {
      arm_end(HostCall::rename, c.nth, c.when);
      rename_file((dir / "2").c_str(), (dir / "3").c_str());
      rename_file((dir / "3").c_str(), (dir / "4").c_str());
      write_text(dir / "reached", "");
    });
    EXPECT_EQ(kFaultExitCode, code);
    EXPECT_EQ(c.names, list_dir(dir.path()));
  }
}

TEST(FaultEnd, WritesEndBeforeAfterOrTorn) {
  const struct { const char* what; std::function<void()> arm; std::string left; } cases[] = {
      {"before the first", [] { arm_end(HostCall::write, 1, EndAt::before); }, ""},
      {"after the first", [] { arm_end(HostCall::write, 1, EndAt::after); }, "abcdef"},
      {"torn first", [] { arm_torn_write(1, 2); }, "ab"},
      {"torn second", [] { arm_torn_write(2, 1); }, "abcdefg"},
      {"torn, limit above the count", [] { arm_torn_write(1, 100); }, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir / "F";
    int code = in_child([&] {
      c.arm();
      int h = open_file(path.c_str(), OpenMode::create);
      write_file(h, "abcdef", 6);
      write_file(h, "ghi", 3);
      close_file(h);
      write_text(dir / "reached", "");
    });
    EXPECT_EQ(kFaultExitCode, code);
    EXPECT_EQ(c.left, text_of(path));
    EXPECT_FALSE(file_exists(dir / "reached"));
  }
}

TEST(FaultEnd, DeletesCreatesAndUnflushedOutput) {
  TempDir dir;
  write_text(dir / "A", "a");
  write_text(dir / "B", "b");
  std::string out = dir / "out";
  int code = in_child([&] {
    std::freopen(out.c_str(), "w", stdout);
    arm_end(HostCall::remove, 2, EndAt::before);
    std::printf("never flushed");
    delete_file((dir / "A").c_str());
    delete_file((dir / "B").c_str());
  });
  EXPECT_EQ(kFaultExitCode, code);
  EXPECT_EQ(std::vector<std::string>({"B", "out"}), list_dir(dir.path()));
  EXPECT_EQ("", text_of(out));

  code = in_child([&] {
    arm_end(HostCall::create, 1, EndAt::after);
    open_file((dir / "C").c_str(), OpenMode::create_write_only);
  });
  EXPECT_EQ(kFaultExitCode, code);
  EXPECT_TRUE(file_exists(dir / "C"));

  // An unarmed table, and one cleared after arming, let every call through.
  code = in_child([&] {
    arm_end(HostCall::remove, 1, EndAt::before);
    clear_faults();
    if (delete_file((dir / "C").c_str()) != 0 || faults_fired() != 0) _exit(1);
  });
  EXPECT_EQ(0, code);
  EXPECT_FALSE(file_exists(dir / "C"));
}

}  // namespace
