// A night over many areas, watched while it runs. Each area's block goes
// out as soon as it and every area before it are done. Asked to stop by
// SIGINT, SIGTERM or SIGHUP, the run begins no further area, those under way
// finish, the USER.DAT pass is made for them, the log and standard error say
// how many areas were left, and the exit code is 128 plus the signal's
// number; a second signal ends it at once. Whenever the signal comes, the
// same line run again ends with 0 and leaves the tree that one run without a
// signal leaves.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/kelpie.h"
#include "tests/e2e/live_system.h"

namespace {

constexpr int kAreaCount = 8;
constexpr int kMessages = 150;
constexpr int kUsers = 12;

std::string text_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether the process runs kelpie (not the test's fork of itself before the
// exec) and has its own handler for SIGINT: it has begun to watch for
// requests to stop.
bool catches_sigint(pid_t pid) {
  char exe[4096];
  const ssize_t size = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (size <= 0) return false;
  exe[size] = '\0';
  if (std::filesystem::weakly_canonical(exe) != std::filesystem::weakly_canonical(kelpie_binary_path())) return false;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

class LongNight : public KelpieRun {
 protected:
  // Areas 1 to 8 of 150 messages, every third sent, with reply chains, and
  // LASTREAD and USER.DAT pointers all over them.
  void SetUp() override {
    make_dir(path("sys"));
    Bytes users(size_t(kUsers) * 1024, 0);
    for (int a = 1; a <= kAreaCount; ++a) {
      const std::string dir = "A" + std::to_string(a);
      write_bytes(path("sys/SYSTEM0" + std::to_string(a) + ".DAT"), system_record(dir));
      make_dir(path(dir));
      for (int n = 1; n <= kMessages; ++n) {
        MessageFields fields;
        if (n % 3 == a % 3) fields.attribute = 0x0008;
        if (n > 2) fields.reply_to = int16_t(n - 2);
        if (n + 2 <= kMessages) fields.next_reply = int16_t(n + 2);
        write_message(path(dir), std::to_string(n) + ".MSG", fields);
      }
      Bytes lastread;
      for (int u = 0; u < kUsers; ++u) {
        Bytes w = words({(u * 37 + a) % kMessages});
        lastread.insert(lastread.end(), w.begin(), w.end());
        put_i16(&users[size_t(u) * 1024 + 256 + 2 * size_t(a)], uint16_t((u * 53 + a * 7) % kMessages));
      }
      write_bytes(path(dir + "/LASTREAD"), lastread);
    }
    write_bytes(path("USER.DAT"), users);
  }

  std::vector<std::string> line(const std::string& log, const char* jobs) {
    return {"-Q", "-S", "-R", "-O", "sys", "--log", log, "--all", "--jobs", jobs};
  }
};

struct Ending {
  int status;  // as waitpid gives it
  std::string out, err;
};

// The line started on a copy in `root`; once it watches for requests to
// stop, `signals` go to it, each after its pause.
Ending run_signalled(const std::vector<std::string>& args, const std::string& root, const std::string& scratch,
                     const std::vector<std::pair<int, std::chrono::microseconds>>& signals) {
  // The signals as a program started from a terminal has them: a test run in
  // the background of a shell ignores SIGINT, and so would its children.
  const auto default_signals = [] {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
  };
  const pid_t pid = spawn_kelpie(args, root, scratch + "/out", default_signals, scratch + "/err");
  while (!signals.empty() && !catches_sigint(pid)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  for (const auto& [number, pause] : signals) {
    std::this_thread::sleep_for(pause);
    kill(pid, number);
  }
  Ending ending{wait_status_of(pid), text_of(scratch + "/out"), text_of(scratch + "/err")};
  return ending;
}

const char* name_of(int signal_number) {
  return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
}

TEST_F(LongNight, AskedToStopTheSameLineAgainLeavesWhatOneRunLeaves) {
  // One run without a signal: the tree it leaves, and how long it takes.
  TempDir scratch;
  std::vector<Tree> expected;
  std::vector<long long> took;
  for (const char* jobs : {"1", "3"}) {
    TempDir root;
    copy_tree(dir_.path(), root.path());
    const auto start = std::chrono::steady_clock::now();
    const Ending whole = run_signalled(line(scratch / "whole.log", jobs), root.path(), scratch.path(), {});
    took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                       .count());
    ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << whole.out << whole.err;
    expected.push_back(snapshot(root.path()));
  }
  EXPECT_EQ("", first_difference(expected[0], expected[1]));

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int kinds[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped_with_areas_left = 0;
  for (int trial = 0; trial < 18; ++trial) {
    const int first = kinds[trial % 3];
    const bool twice = trial % 4 == 3;
    const char* jobs = trial % 2 ? "3" : "1";
    // The first trials of each kind at once, the others anywhere in the run.
    const long long span = took[trial % 2];
    const auto pause = std::chrono::microseconds(trial < 3 ? 0 : std::uniform_int_distribution<long long>(0, span)(random));
    std::vector<std::pair<int, std::chrono::microseconds>> signals = {{first, pause}};
    if (twice) signals.push_back({kinds[(trial + 1) % 3], std::chrono::microseconds(500)});
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + name_of(first) + (twice ? " and another" : "") +
                 " after " + std::to_string(pause.count()) + " us, --jobs " + jobs);

    TempDir root, logs;
    copy_tree(dir_.path(), root.path());
    const std::string log = logs / "kelpie.log";
    const Ending ending = run_signalled(line(log, jobs), root.path(), scratch.path(), signals);
    ASSERT_TRUE(WIFEXITED(ending.status)) << ending.status;
    const int code = WEXITSTATUS(ending.status);
    const std::vector<std::string> logged = lines_of(text_of(log));
    // Two signals may be taken at the same moment by two threads: either
    // can be the first.
    const int second = twice ? kinds[(trial + 1) % 3] : 0;
    const bool stopped = code == 128 + first || (twice && code == 128 + second);
    const bool ended_at_once = stopped && twice && ending.err.find("kelpie: interrupted by ") == std::string::npos;
    if (stopped && !ended_at_once) {
      // Stopped by a signal: standard error and the log's last line say how
      // many areas were done and left.
      std::smatch said;
      const std::regex stop_line(std::string("kelpie: interrupted by ") + name_of(code - 128) +
                                 ": ([0-9]+) of 8 areas done, ([0-9]+) left; the same line again maintains them\n");
      ASSERT_TRUE(std::regex_search(ending.err, said, stop_line)) << ending.err;
      const int done = std::stoi(said[1]), left = std::stoi(said[2]);
      EXPECT_EQ(kAreaCount, done + left);
      ASSERT_EQ(size_t(done + 1), logged.size()) << text_of(log);
      for (int k = 0; k < done; ++k) EXPECT_NE(std::string::npos, logged[size_t(k)].find(" exit=0 result=done "));
      const std::string tail = " left=" + std::to_string(left) + " exit=" + std::to_string(code) + " result=interrupted ";
      if (left > 0) {
        EXPECT_NE(std::string::npos, logged.back().find(tail)) << logged.back();
        ++stopped_with_areas_left;
      }
      EXPECT_NE(std::string::npos, logged.back().find(" run=all dry=no areas=" + std::to_string(done) + " failed=0 "))
          << logged.back();
    } else if (!stopped) {
      // Done before the signal came.
      EXPECT_EQ(0, code) << ending.err;
      EXPECT_EQ(size_t(kAreaCount + 1), logged.size()) << text_of(log);
    }

    // The same line again: exit 0, and the tree of the one run.
    const Ending again = run_signalled(line(log, jobs), root.path(), scratch.path(), {});
    ASSERT_TRUE(WIFEXITED(again.status));
    EXPECT_EQ(0, WEXITSTATUS(again.status)) << again.out << again.err;
    EXPECT_EQ("", first_difference(expected[0], snapshot(root.path())));
  }
  // The signals at once, at least, came before the last area began.
  EXPECT_LE(1, stopped_with_areas_left);
}

// With --jobs 1 the first area's block is out while the run has most of
// its areas still to do.
TEST_F(LongNight, EachBlockGoesOutWhenItAndThoseBeforeItAreDone) {
  TempDir scratch, root;
  copy_tree(dir_.path(), root.path());
  const std::string out = scratch / "out";
  const pid_t pid = spawn_kelpie({"-Q", "-S", "-R", "-O", "sys", "--all", "--jobs", "1"}, root.path(), out);
  std::string seen;
  bool running = false;
  for (;;) {
    seen = text_of(out);
    const size_t first = seen.find("=== area 1: A1\\\n");
    // The first block is whole once the second begins.
    if (first != std::string::npos && seen.find("=== area 2: ", first) != std::string::npos) {
      running = waitpid(pid, nullptr, WNOHANG) == 0;
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) != 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const std::string early = seen;
  const int code = running ? exit_code_of(pid) : 0;
  EXPECT_TRUE(running) << early;
  EXPECT_EQ(0, code);
  EXPECT_EQ(std::string::npos, early.find("=== area 8: ")) << early;
  // What went out early is the beginning of the whole output.
  EXPECT_EQ(0u, text_of(out).rfind(early, 0));
}

}  // namespace
