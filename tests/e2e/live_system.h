// Pieces of the end-to-end tests of runs on a live system: the whole tree of
// a fixture as bytes, runs started at the same moment, and runs with the
// rights of an ordinary user (the tests may run as root, who may write
// anything).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"


inline void copy_tree(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// The user and group a root test drops to: nobody.
constexpr uid_t kOrdinaryUser = 65534;
constexpr gid_t kOrdinaryGroup = 65534;

// In a child about to run the program: the rights of an ordinary user from
// here on when the test runs as root. False when they cannot be dropped.
inline bool become_ordinary_user() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kOrdinaryGroup) == 0 && setuid(kOrdinaryUser) == 0;
}

// Everything under `root` (and `root` itself) made open to the ordinary user
// to read and write, before the test takes rights away where it wants to.
inline void open_to_everyone(const std::string& root) {
  chmod(root.c_str(), 0777);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
}

// Runs of the built program that all leave their children's barrier at the
// same moment, each with its own arguments, in `cwd`.
inline std::vector<RunResult> run_together(const std::vector<std::vector<std::string>>& runs,
                                           const std::string& cwd) {
  TempDir scratch;
  int barrier[2];
  if (pipe(barrier) != 0) return {};
  std::vector<pid_t> pids;
  for (size_t i = 0; i < runs.size(); ++i) {
    pids.push_back(spawn_kelpie(runs[i], cwd, scratch / ("out" + std::to_string(i)), [&barrier] {
      close(barrier[1]);
      char byte;
      (void)!read(barrier[0], &byte, 1);  // returns at the end of the pipe
    }));
  }
  close(barrier[0]);
  close(barrier[1]);  // every child goes
  std::vector<RunResult> results;
  for (size_t i = 0; i < pids.size(); ++i) {
    int code = exit_code_of(pids[i]);
    Bytes out = read_bytes(scratch / ("out" + std::to_string(i)));
    results.push_back({code, std::string(out.begin(), out.end()), ""});
  }
  return results;
}
