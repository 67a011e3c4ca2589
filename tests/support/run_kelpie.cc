// Runs of the program for the end-to-end tests, in a child process with
// stdout and stderr captured in files.
#include "tests/support/run_kelpie.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/run.h"
#include "tests/support/test_support.h"

namespace {

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return argv;
}

void enter(const RunOptions& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
}

// Forks; the child sends stdout to a file, enters the options and runs
// `body`, which must not return.
RunResult in_child(const RunOptions& options, const std::function<void()>& body) {
  TempDir scratch;
  std::string out_path = scratch / "stdout";
  std::string err_path = scratch / "stderr";
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0 || dup2(err_fd, 2) < 0) _exit(126);
    enter(options);
    body();
    _exit(125);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
  Bytes bytes = read_bytes(out_path);
  result.out.assign(bytes.begin(), bytes.end());
  bytes = read_bytes(err_path);
  result.err.assign(bytes.begin(), bytes.end());
  // What the sanitizers report belongs in the test's own log.
  if (result.err.find("Sanitizer") != std::string::npos || result.err.find("runtime error") != std::string::npos)
    std::fprintf(stderr, "%s", result.err.c_str());
  return result;
}

}  // namespace

RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const RunOptions& options) {
  std::vector<std::string> command;
  if (!options.faketime.empty()) command = {"faketime", options.faketime};
  command.push_back(binary);
  // faketime preloads its library ahead of the sanitizer runtime of a
  // checked kelpie; the runtime copes, but only when told not to object.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  command.insert(command.end(), args.begin(), args.end());
  return in_child(options, [&command] {
    std::vector<char*> argv = argv_of(command);
    execvp(argv[0], argv.data());
    _exit(127);
  });
}

RunResult run_in_child(const std::vector<std::string>& args, const RunOptions& options,
                       const std::function<void()>& arm) {
  std::vector<std::string> command = {"kelpie"};
  command.insert(command.end(), args.begin(), args.end());
  return in_child(options, [&command, &arm] {
    arm();
    std::vector<char*> argv = argv_of(command);
    run_kelpie(int(argv.size() - 1), argv.data());  // never returns
  });
}
