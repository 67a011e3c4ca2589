// Whole runs for the end-to-end tests: the built program in a child process,
// or the program's run in a forked copy of the test with a fault armed;
// standard output and standard error are kept apart.
#pragma once

#include <sys/types.h>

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
// As run_program, with standard output and standard error as the program
// wrote them: run_program gives the "\r\n" of a Windows program as "\n".
RunResult run_program_as_written(const std::string& binary, const std::vector<std::string>& args,
                                 const RunOptions& options = {});

// Starts the kelpie this suite runs with `args` in `cwd` (empty: the test's
// own), its standard output sent to the file `out` (empty: the test's own),
// and returns at once: the process to wait for, with exit_code_of.
// `before_exec` runs in the child, in `cwd`, right before the program starts.
// `err` (when given) takes standard error as `out` takes standard output.
pid_t spawn_kelpie(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
                   const std::function<void()>& before_exec = nullptr, const std::string& err = "");
// Waits for a started process to end, as waitpid gives it.
int wait_status_of(pid_t pid);
// Waits for a started process to end: its exit code, -1 when it did not exit
// normally.
int exit_code_of(pid_t pid);

// Forks, arms what `arm` arms, and runs the program's run in the child with
// stdout sent to a file.
RunResult run_in_child(const std::vector<std::string>& args, const RunOptions& options,
                       const std::function<void()>& arm);
