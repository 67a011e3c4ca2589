// One run per area: a run holds its area from before the scan to its end, a
// second run on the same area, by whatever name, ends at once and changes
// nothing, and runs on different areas keep each other's words in the files
// they share.
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/e2e/live_system.h"

namespace {

constexpr int kUsers = 100;  // more than four USER.DAT batches

class OneRunPerArea : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(path("sys"));
    write_text(path("sys/ECHO.CTL"), "1 AREA\\ ECHO1\r\n2 OTHER\\ ECHO2\r\n");
    write_bytes(path("sys/SYSTEM01.DAT"), system_record("AREA"));
    write_bytes(path("sys/SYSTEM02.DAT"), system_record("OTHER"));
    write_area("area", 24);
    write_area("other", 18);
    // Every user has a word for both areas; the other bytes are a pattern
    // that no run may touch.
    Bytes users(size_t(kUsers) * 1024);
    for (size_t at = 0; at < users.size(); ++at) users[at] = uint8_t(at * 31 + 7);
    for (int u = 0; u < kUsers; ++u) {
      put_i16(&users[size_t(u) * 1024 + 256 + 2], uint16_t(1 + u % 24));
      put_i16(&users[size_t(u) * 1024 + 256 + 4], uint16_t(1 + u % 18));
    }
    write_bytes(path("USER.DAT"), users);
  }

  // Messages 1..count, every third one sent, with replies that relinking
  // moves; LASTREAD points at every fifth.
  void write_area(const std::string& name, int count) {
    make_dir(path(name));
    std::vector<int> pointers;
    for (int n = 1; n <= count; ++n) {
      MessageFields fields;
      if (n % 3 == 0) fields.attribute = 0x0008;
      if (n > 4) fields.reply_to = int16_t(n - 4);
      if (n + 5 <= count) fields.next_reply = int16_t(n + 5);
      write_message(path(name), std::to_string(n) + ".MSG", fields);
      if (n % 5 == 0) pointers.push_back(n);
    }
    Bytes lastread;
    for (int p : pointers) {
      lastread.push_back(uint8_t(p));
      lastread.push_back(0);
    }
    write_bytes(path(name + "/LASTREAD"), lastread);
  }

  // The tree after `runs` made one after another on a copy of the fixture.
  Tree after_runs_in_turn(const std::vector<std::vector<std::string>>& runs) {
    TempDir copy;
    copy_tree(dir_.path(), copy.path());
    RunOptions options;
    options.cwd = copy.path();
    for (const auto& args : runs) EXPECT_EQ(0, run(args, options).exit_code);
    return snapshot(copy.path());
  }
};

// Holds the area as another run would: the lock on its directory.
class HeldDirectory {
 public:
  explicit HeldDirectory(const std::string& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_LE(0, fd_);
    EXPECT_EQ(0, flock(fd_, LOCK_EX | LOCK_NB));
  }
  ~HeldDirectory() { close(fd_); }

 private:
  int fd_;
};

TEST_F(OneRunPerArea, ARunOnAHeldAreaEndsAtOnceByEveryName) {
  const Tree before = snapshot(dir_.path());
  const std::string in_use = "Area AREA\\ is in use by another run of KELPIE\n";
  {
    HeldDirectory held(path("area"));
    RunResult r = run({"-Q", "-S", "-R", "area"});
    EXPECT_EQ(kExitAreaInUse, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + " not found.....\n" + in_use, r.out);
    EXPECT_EQ(before, snapshot(dir_.path()));

    // The directory in another letter case or as an absolute path, the
    // tag, the area number: the same area.
    std::string absolute = path("area");
    std::string absolute_upper = absolute;
    std::transform(absolute_upper.begin(), absolute_upper.end(), absolute_upper.begin(), ::toupper);
    const std::vector<std::vector<std::string>> names = {
        {"-S", "-R", "Area"},
        {"-S", "-R", absolute + "/"},
        {"-S", "-R", "-E", "sys", "-O", "sys", "echo1"},
        {"-S", "-R", "-E", "sys", "-O", "sys", "AREA"},
        {"-S", "-R", "-O", "sys", "1"},
        {"-S", "-R", "-D30", "-V", "-O", "sys", "1"},
    };
    for (const auto& args : names) {
      SCOPED_TRACE(testing::PrintToString(args));
      r = run(args);
      EXPECT_EQ(kExitAreaInUse, r.exit_code);
      ASSERT_LE(in_use.size() - 4, r.out.size());
      EXPECT_EQ(" is in use by another run of KELPIE\n", last_bytes(r.out, 36));
      EXPECT_EQ(std::string::npos, r.out.find("Checking messages")) << r.out;
      EXPECT_EQ(before, snapshot(dir_.path()));
    }
    EXPECT_NE(std::string::npos, r.out.find("\nArea AREA\\ is in use")) << r.out;

    // Another area is free, and a dry run takes no lock: it goes as ever.
    EXPECT_EQ(0, run({"-Q", "-S", "-R", "-O", "sys", "2"}).exit_code);
    RunResult dry = run({"--dry-run", "-S", "-R", "-O", "sys", "1"});
    EXPECT_EQ(0, dry.exit_code);
    EXPECT_EQ(std::string::npos, dry.out.find("in use")) << dry.out;
  }
  // Released, the same dry run says the same.
  RunResult dry = run({"--dry-run", "-S", "-R", "-O", "sys", "1"});
  EXPECT_EQ(0, dry.exit_code);
  EXPECT_NE(std::string::npos, dry.out.find("Would rename AREA\\4.MSG to AREA\\3.MSG\n")) << dry.out;
  EXPECT_EQ(0, run({"-Q", "-S", "-R", "-O", "sys", "1"}).exit_code);
}

// The lock is the process's own: a run that ends at any point, as a crash or
// kill -9 would end it, leaves nothing that stops the next.
TEST_F(OneRunPerArea, AnEndedRunLeavesNoLockBehind) {
  const std::vector<std::string> args = {"-Q", "-S", "-R", "-O", "sys", "1"};
  RunOptions options;
  options.cwd = dir_.path();
  RunResult r = run_in_child(args, options, [] { arm_end(HostCall::rename, 2, EndAt::before); });
  EXPECT_EQ(kFaultExitCode, r.exit_code);
  r = run(args);
  EXPECT_NE(kExitAreaInUse, r.exit_code) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("in use")) << r.out;
}

// Where the host locks only files open for writing (a directory's lock is
// refused as on NFS), a lock file of the program's own in the directory
// holds the area.
TEST_F(OneRunPerArea, WhereDirectoriesCannotBeLockedALockFileHoldsTheArea) {
  const std::vector<std::string> args = {"-Q", "-S", "-R", "-O", "sys", "1"};
  RunOptions options;
  options.cwd = dir_.path();
  write_bytes(path("area/KELPIE.LCK"), Bytes());
  const Tree before = snapshot(dir_.path());
  {
    int fd = open(path("area/KELPIE.LCK").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, fd);
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
    RunResult r = run_in_child(args, options, [] { arm_fault(HostCall::lock, 1, EBADF); });
    close(fd);
    EXPECT_EQ(kExitAreaInUse, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + "Area AREA\\ is in use by another run of KELPIE\n", r.out);
    EXPECT_EQ(before, snapshot(dir_.path()));
  }
  std::remove(path("area/KELPIE.LCK").c_str());
  RunResult r = run_in_child(args, options, [] { arm_fault(HostCall::lock, 1, EBADF); });
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_TRUE(file_exists(path("area/KELPIE.LCK")));
  // Any other refusal of the lock ends the run before it changes anything.
  TempDir copy;
  copy_tree(dir_.path(), copy.path());
  options.cwd = copy.path();
  const Tree done = snapshot(copy.path());
  r = run_in_child(args, options, [] { arm_fault(HostCall::lock, 1, EIO); });
  EXPECT_EQ(kExitChangeFailed, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing, r.out);
  EXPECT_NE(std::string::npos, r.err.find("AREA\\")) << r.err;
  EXPECT_EQ(done, snapshot(copy.path()));
}

// Two runs on one area started at the same moment: one ends with 10 having
// changed nothing and the other does the whole job, or, when the first was
// over before the second began, the second finds nothing left to do. The
// area is always as one run leaves it.
TEST_F(OneRunPerArea, TwoRunsStartedTogetherOnOneAreaDoTheJobOnce) {
  const std::vector<std::string> by_dir = {"-Q", "-S", "-R", "-O", "sys", "-E", "sys", "area"};
  const std::vector<std::string> by_number = {"-Q", "-S", "-R", "-O", "sys", "1"};
  const Tree once = after_runs_in_turn({by_number});
  int refused = 0;
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    TempDir copy;
    copy_tree(dir_.path(), copy.path());
    std::vector<RunResult> r = run_together({by_dir, by_number}, copy.path());
    ASSERT_EQ(2u, r.size());
    for (const RunResult& one : r) {
      EXPECT_TRUE(one.exit_code == 0 || one.exit_code == kExitAreaInUse) << one.exit_code << one.out;
      if (one.exit_code == kExitAreaInUse) {
        ++refused;
        EXPECT_EQ(kBanner + kProcessing + "Area AREA\\ is in use by another run of KELPIE\n", one.out);
      }
    }
    EXPECT_NE(kExitAreaInUse, std::min(r[0].exit_code, r[1].exit_code)) << "both refused";
    EXPECT_EQ(once, snapshot(copy.path()));
  }
  RecordProperty("refused", refused);
  EXPECT_LT(0, refused) << "the runs never overlapped";
}

// Two runs on different areas at the same moment share USER.DAT: each
// area's words are remapped exactly once and nothing else in the file moves.
TEST_F(OneRunPerArea, RunsOnDifferentAreasKeepEachOthersUserWords) {
  // One talks about every user and so goes through the file more slowly:
  // the other catches it up somewhere in the file.
  const std::vector<std::string> first = {"-V", "-S", "-R", "-O", "sys", "1"};
  const std::vector<std::string> second = {"-Q", "-S", "-R", "-O", "sys", "2"};
  const Tree both = after_runs_in_turn({first, second});
  ASSERT_NE(snapshot(dir_.path()).at("USER.DAT"), both.at("USER.DAT"));
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    TempDir copy;
    copy_tree(dir_.path(), copy.path());
    std::vector<RunResult> r = run_together({first, second}, copy.path());
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(0, r[0].exit_code) << r[0].out;
    EXPECT_EQ(0, r[1].exit_code) << r[1].out;
    Tree now = snapshot(copy.path());
    EXPECT_EQ(both.at("USER.DAT"), now.at("USER.DAT")) << "words lost";
    EXPECT_EQ(both, now);
  }
}

// The run on area 2 that run_in_user_batch starts, and where it leaves its
// output and its exit status.
std::string other_run_dir;
std::string other_run_scratch;

// Started from inside a run on area 1, right before its first rename: runs
// on the same area by its tag, its number and its directory in another
// letter case, each waited for; their exit codes go to `status`, one a line.
void run_same_area_meanwhile() {
  pid_t waiter = fork();
  if (waiter == 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::string codes;
    const std::vector<std::vector<std::string>> runs = {
        {"-Q", "-S", "-R", "-E", "sys", "-O", "sys", "echo1"}, {"-Q", "-S", "-R", "-O", "sys", "1"}, {"-Q", "-S", "Area"}};
    for (size_t i = 0; i < runs.size(); ++i) {
      pid_t pid = spawn_kelpie(runs[i], other_run_dir, other_run_scratch + "/out" + std::to_string(i));
      codes += std::to_string(exit_code_of(pid)) + "\n";
    }
    write_text(other_run_scratch + "/status", codes);
    _exit(0);
  }
  int code = 0;
  waitpid(waiter, &code, 0);
}

// Runs on the area while a run holds it part way through its renames: each
// ends at once, and the area is as the one run leaves it.
TEST_F(OneRunPerArea, RunsOnAnAreaARunIsRenumberingEndAtOnce) {
  const std::vector<std::string> args = {"-Q", "-S", "-R", "-O", "sys", "1"};
  const Tree once = after_runs_in_turn({args});
  TempDir copy, scratch;
  copy_tree(dir_.path(), copy.path());
  other_run_dir = copy.path();
  other_run_scratch = scratch.path();
  RunOptions options;
  options.cwd = copy.path();
  RunResult r = run_in_child(args, options, [] { arm_action(HostCall::rename, 2, run_same_area_meanwhile); });
  EXPECT_EQ(0, r.exit_code) << r.out;
  ASSERT_TRUE(file_exists(scratch / "status"));
  Bytes status = read_bytes(scratch / "status");
  EXPECT_EQ("10\n10\n10\n", std::string(status.begin(), status.end()));
  for (int i = 0; i < 3; ++i) {
    Bytes out = read_bytes(scratch / ("out" + std::to_string(i)));
    EXPECT_EQ(" is in use by another run of KELPIE\n", last_bytes(std::string(out.begin(), out.end()), 36));
  }
  EXPECT_EQ(once, snapshot(copy.path()));
}

// Started from inside a run on area 1, right before that run writes back
// its first USER.DAT batch (read, not yet written): the run on area 2, made
// in full when nothing holds it back, given 300 ms.
void run_in_user_batch() {
  std::string status = other_run_scratch + "/status";
  pid_t waiter = fork();
  if (waiter == 0) {
    // The run's handles, and with them its locks, stay with the run.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    pid_t pid = spawn_kelpie({"-Q", "-S", "-R", "-O", "sys", "2"}, other_run_dir, other_run_scratch + "/out");
    write_text(status, std::to_string(exit_code_of(pid)));
    _exit(0);
  }
  for (int waited = 0; waited < 300 && !file_exists(status); waited += 10) usleep(10 * 1000);
}

void on_user_file_lock() { arm_action(HostCall::write, 1, run_in_user_batch); }

// A run on another area made whole while this one holds a USER.DAT batch
// it has read and not yet written back: it waits for the file, and neither
// run's words are lost.
TEST_F(OneRunPerArea, ARunOnAnotherAreaInTheMiddleOfABatchLosesNoWord) {
  const Tree both = after_runs_in_turn({{"-Q", "-S", "-R", "-O", "sys", "1"}, {"-Q", "-S", "-R", "-O", "sys", "2"}});
  TempDir copy, scratch;
  copy_tree(dir_.path(), copy.path());
  other_run_dir = copy.path();
  other_run_scratch = scratch.path();
  RunOptions options;
  options.cwd = copy.path();
  // The area lock is the first lock of the run, USER.DAT's the second.
  RunResult r = run_in_child({"-Q", "-S", "-R", "-O", "sys", "1"}, options,
                             [] { arm_action(HostCall::lock, 2, on_user_file_lock); });
  EXPECT_EQ(0, r.exit_code) << r.out;
  for (int waited = 0; waited < 10000 && !file_exists(scratch / "status"); waited += 10) usleep(10 * 1000);
  ASSERT_TRUE(file_exists(scratch / "status"));
  Bytes status = read_bytes(scratch / "status");
  EXPECT_EQ("0", std::string(status.begin(), status.end()));
  Tree now = snapshot(copy.path());
  EXPECT_EQ(both.at("USER.DAT"), now.at("USER.DAT")) << "words lost";
  EXPECT_EQ(both, now);
}

// While another run holds USER.DAT, a run that has come to it waits, and
// goes on with the file as the other left it.
TEST_F(OneRunPerArea, ARunWaitsForUserDatWhileAnotherHoldsIt) {
  const std::vector<std::string> args = {"-Q", "-S", "-R", "-O", "sys", "2"};
  const Tree once = after_runs_in_turn({args});
  const Bytes users_before = read_bytes(path("USER.DAT"));
  int users = open(path("USER.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_LE(0, users);
  ASSERT_EQ(0, flock(users, LOCK_EX));
  TempDir scratch;
  const std::string out = scratch / "out";
  pid_t pid = spawn_kelpie(args, dir_.path(), out);
  ASSERT_LT(0, pid);
  // Long enough for the area's part of the run; the run must still be
  // waiting, with USER.DAT as it was.
  usleep(300 * 1000);
  int status = 0;
  EXPECT_EQ(0, waitpid(pid, &status, WNOHANG)) << "the run did not wait";
  EXPECT_EQ(users_before, read_bytes(path("USER.DAT")));
  close(users);
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(once, snapshot(dir_.path()));
}

}  // namespace

namespace {

// Two runs that store the options of different areas at the same moment,
// with no KELPIE.DAT yet: both records are in the one file made, and the
// other records are all one run's.
TEST(ParameterFile, RunsStoringDifferentAreasKeepEachOthersRecords) {
  const std::vector<std::string> first = {"-Q", "-W", "-D30", "-K", "-O", "sys", "5"};
  const std::vector<std::string> second = {"-Q", "-W", "-S", "-N2,3", "-O", "sys", "9"};
  auto record_of = [](const Bytes& file, int area) {
    return Bytes(file.begin() + 10 * area, file.begin() + 10 * area + 10);
  };
  Bytes five, nine;  // each record as a run alone stores it
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    make_dir(dir / "sys");
    write_bytes(dir / "sys/SYSTEM05.DAT", system_record("AREA"));
    write_bytes(dir / "sys/SYSTEM09.DAT", system_record("OTHER"));
    if (trial == 0) {
      RunOptions options;
      options.cwd = dir.path();
      ASSERT_EQ(kExitParametersWritten, run_program(kelpie_binary_path(), first, options).exit_code);
      five = record_of(read_bytes(dir / "sys/KELPIE.DAT"), 5);
      std::remove((dir / "sys/KELPIE.DAT").c_str());
      ASSERT_EQ(kExitParametersWritten, run_program(kelpie_binary_path(), second, options).exit_code);
      nine = record_of(read_bytes(dir / "sys/KELPIE.DAT"), 9);
      std::remove((dir / "sys/KELPIE.DAT").c_str());
      ASSERT_NE(five, nine);
    }
    std::vector<RunResult> r = run_together({first, second}, dir.path());
    ASSERT_EQ(2u, r.size());
    for (const RunResult& one : r) EXPECT_EQ(kBanner + kProcessing + "Data written - KELPIE terminating\n", one.out);
    Bytes file = read_bytes(dir / "sys/KELPIE.DAT");
    ASSERT_EQ(2560u, file.size());
    EXPECT_EQ(five, record_of(file, 5));
    EXPECT_EQ(nine, record_of(file, 9));
    const Bytes filler = record_of(file, 0);
    EXPECT_TRUE(filler == five || filler == nine);
    for (int area = 0; area < 256; ++area) {
      if (area == 5 || area == 9) continue;
      EXPECT_EQ(filler, record_of(file, area)) << area;
    }
    EXPECT_EQ((std::vector<std::string>{"KELPIE.DAT", "SYSTEM05.DAT", "SYSTEM09.DAT"}), list_dir(dir / "sys"));
  }
}

}  // namespace
