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

// In a child: `stream` goes to the file at `path` from here on.
void send_to(const std::string& path, int stream) {
  if (path.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, stream) < 0) _exit(126);
}

// Forks; the child sends stdout and stderr to the files named (a name left
// empty keeps the stream), enters `cwd` and `env`, and runs `body`, which
// must not return. Nothing is flushed first: a spawn is made from inside a
// run, whose unwritten output is not the child's to write.
pid_t start_child(const std::string& out_path, const std::string& err_path, const std::string& cwd,
                  const std::vector<std::pair<std::string, std::string>>& env, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    send_to(out_path, 1);
    send_to(err_path, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    body();
    _exit(125);
  }
  return pid;
}

[[noreturn]] void exec(std::vector<std::string> command) {
  std::vector<char*> argv = argv_of(command);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Runs `body` in a child as start_child does and waits for it; what it
// wrote to stdout and stderr is kept apart. What this process has not yet
// written goes first, or a child that ends through exit() would write it too.
RunResult in_child(const RunOptions& options, const std::function<void()>& body) {
  TempDir scratch;
  std::string out_path = scratch / "stdout";
  std::string err_path = scratch / "stderr";
  std::fflush(stdout);
  std::fflush(stderr);
  RunResult result{exit_code_of(start_child(out_path, err_path, options.cwd, options.env, body)), "", ""};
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

RunResult run_program_as_written(const std::string& binary, const std::vector<std::string>& args,
                                 const RunOptions& options) {
  return run_program(binary, args, options);
}

RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const RunOptions& options) {
  std::vector<std::string> command;
  if (!options.faketime.empty()) command = {"faketime", options.faketime};
  command.push_back(binary);
  // faketime preloads its library ahead of the sanitizer runtime of a
  // checked kelpie; the runtime copes, but only when told not to object.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
  command.insert(command.end(), args.begin(), args.end());
  return in_child(options, [&command] { exec(command); });
}

pid_t spawn_kelpie(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
                   const std::function<void()>& before_exec, const std::string& err) {
  std::vector<std::string> command = {kelpie_binary_path()};
  command.insert(command.end(), args.begin(), args.end());
  return start_child(out, err, cwd, {}, [&] {
    if (before_exec) before_exec();
    exec(command);
  });
}

int wait_status_of(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid ? status : -1;
}

int exit_code_of(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
