// Whole runs for the end-to-end tests: the built program in a child process,
// or the program's run in a forked copy of the test with a fault armed;
// standard output and standard error are kept apart.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The kelpie binary this suite runs (KELPIE_BINARY in the tests).
const char* kelpie_binary_path();

struct RunResult {
  int exit_code;    // -1 when the process did not exit normally
  std::string out;  // every byte written to standard output
  std::string err;  // and to standard error
};

struct RunOptions {
  std::string cwd;       // empty: the test's own
  std::string faketime;  // "2026-12-22 12:00:00"; empty: the real clock
  std::vector<std::pair<std::string, std::string>> env;
};

RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Forks, arms what `arm` arms, and runs the program's run in the child with
// stdout sent to a file.
RunResult run_in_child(const std::vector<std::string>& args, const RunOptions& options,
                       const std::function<void()>& arm);
