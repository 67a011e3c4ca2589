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

namespace {

// Each row strikes the call it names: armed to fail its first call, the
// step that makes that call fails with the armed error (an existence test
// answers that the name is there).
TEST(FaultRows, EachRowFailsItsOwnCall) {
  TempDir dir;
  make_dir(dir / "area");
  write_text(dir / "area/note.msg", "lower");
  write_text(dir / "area/1.MSG", "one");
  const std::string area = dir / "area\\";
  const struct {
    HostCall call;
    std::function<bool()> step;  // true when the step went as it must
  } cases[] = {
      {HostCall::fstat, [&] {
         int h = open_file((area + "1.MSG").c_str(), OpenMode::read);
         bool failed = h < 0;  // the check of what was opened
         if (h >= 0) close_file(h);
         return failed;
       }},
      // A name that cannot be looked at is taken as there, never as free.
      {HostCall::stat, [&] { return path_exists((area + "GONE.MSG").c_str()); }},
      {HostCall::lstat, [&] { return open_file((area + "NOTE.MSG").c_str(), OpenMode::read) < 0; }},
      {HostCall::open_directory, [&] { return open_file((area + "NOTE.MSG").c_str(), OpenMode::read) < 0; }},
      {HostCall::list_read, [&] { return open_file((area + "NOTE.MSG").c_str(), OpenMode::read) < 0; }},
      {HostCall::read_directory, [&] {
         DirSearch search;
         if (start_search((area + "*.MSG").c_str(), &search) != 0) return false;
         char name[64];
         int got = next_search(&search, name, sizeof name);
         end_search(&search);
         return got == -1;
       }},
      {HostCall::getcwd, [&] {
         char out[4096];
         return host_path_of("area", out, sizeof out) != 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.call));
    int code = in_child([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(2);
      arm_fault(c.call, 1, EIO);
      bool as_it_must = c.step();
      bool looked = c.call == HostCall::stat;
      _exit(as_it_must && faults_fired() == 1 && (looked || errno == EIO) ? 0 : 1);
    });
    EXPECT_EQ(0, code);
  }
}

// Without RENAME_NOREPLACE a rename is a link and an unlink; the link
// failing leaves the old name, the unlink failing leaves the old name too
// (the new one is taken back), and an end between them leaves both.
TEST(FaultRows, TheRenameFallbackThroughItsRows) {
  const struct {
    const char* what;
    std::function<void()> arm;
    int code;
    std::vector<std::string> names;
  } cases[] = {
      {"link fails", [] { arm_fault(HostCall::link, 1, EIO); }, 1, {"2.MSG"}},
      {"unlink fails", [] { arm_fault(HostCall::unlink, 1, EIO); }, 1, {"2.MSG"}},
      {"ended after the link", [] { arm_end(HostCall::link, 1, EndAt::after); }, kFaultExitCode, {"1.MSG", "2.MSG"}},
      {"whole", [] {}, 0, {"1.MSG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_text(dir / "2.MSG", "two");
    int code = in_child([&] {
      refuse_rename_noreplace();
      c.arm();
      _exit(rename_file((dir / "2.MSG").c_str(), (dir / "1.MSG").c_str()) == 0 ? 0 : 1);
    });
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.names, list_dir(dir.path()));
  }
}

// Another process acting at the nth call: the action runs, the call goes on.
TEST(FaultRows, AnActionRunsBeforeTheNthCall) {
  static std::string where;
  TempDir dir;
  where = dir / "made";
  write_text(dir / "A", "a");
  int code = in_child([&] {
    arm_action(HostCall::remove, 1, [] { write_text(where, "x"); });
    _exit(delete_file((dir / "A").c_str()) == 0 && faults_fired() == 1 ? 0 : 1);
  });
  EXPECT_EQ(0, code);
  EXPECT_EQ(std::vector<std::string>{"made"}, list_dir(dir.path()));
}

}  // namespace
