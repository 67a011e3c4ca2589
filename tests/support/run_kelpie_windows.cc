// Runs of the program for the end-to-end tests on Windows: the built
// kelpie.exe started with CreateProcess, standard output and standard error
// sent to files. Windows has no fork, so a run with a fault armed in a copy
// of the test (run_in_child) cannot be made here; the tests that need one
// are Linux-only (tests/linux_only.txt).
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "tests/support/run_kelpie.h"
#include "tests/support/test_support.h"

namespace {

// One argument as the C runtime of the started program splits its command
// line again: quoted when it holds a blank or a quote, a backslash doubled
// only before a quote.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// A program named without a directory is the one beside the test program.
std::string program_path(const std::string& binary) {
  if (binary.find_first_of("\\/") != std::string::npos) return binary;
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, length);
  size_t slash = dir.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + binary;
}

// This process's environment with `changes` made: a block of NAME=value
// strings, each ended by a zero, the block by one more. Windows matches the
// names without regard to case.
std::string environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  auto folded = [](std::string name) {
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return name;
  };
  std::map<std::string, std::string> entries;  // folded name to "NAME=value"
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; *p; p += std::strlen(p) + 1) {
    const char* equals = std::strchr(p + 1, '=');  // "=C:=C:\..." entries start with '='
    if (!equals) continue;
    entries[folded(std::string(p, size_t(equals - p)))] = p;
  }
  FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : changes) entries[folded(name)] = name + "=" + value;
  std::string out;
  for (const auto& [name, entry] : entries) {
    out += entry;
    out += '\0';
  }
  out += '\0';
  return out;
}

HANDLE inheritable_file(const std::string& path, bool writing) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string text_of(const std::string& path, bool as_written) {
  Bytes bytes = read_bytes(path);
  std::string text(bytes.begin(), bytes.end());
  if (as_written) return text;
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  return lines;
}

RunResult started(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options,
                  bool as_written);

}  // namespace

RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                      const RunOptions& options) {
  return started(binary, args, options, false);
}

RunResult run_program_as_written(const std::string& binary, const std::vector<std::string>& args,
                                 const RunOptions& options) {
  return started(binary, args, options, true);
}

namespace {

RunResult started(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options,
                  bool as_written) {
  if (!options.faketime.empty()) return {-1, "", "faketime cannot change a Windows program's clock\n"};
  TempDir scratch;
  std::string out_path = scratch / "stdout";
  std::string err_path = scratch / "stderr";
  std::string command = quoted(program_path(binary));
  for (const std::string& a : args) command += " " + quoted(a);
  std::string environment = environment_with(options.env);

  HANDLE out = inheritable_file(out_path, true);
  HANDLE err = inheritable_file(err_path, true);
  HANDLE in = inheritable_file("NUL", false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  std::fflush(stderr);
  // Under wine on a loaded machine a start now and then fails for a
  // moment: it is tried again before the run counts as failed.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, &environment[0],
                             options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &process);
    if (!started) error = GetLastError();
  }
  CloseHandle(out);
  CloseHandle(err);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!started) return {-1, "", "CreateProcess failed (error " + std::to_string(error) + ") for " + command + "\n"};
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {int(code), text_of(out_path, as_written), text_of(err_path, as_written)};
}

}  // namespace

RunResult run_in_child(const std::vector<std::string>&, const RunOptions&, const std::function<void()>&) {
  return {-1, "", "a run in a forked child needs fork, which Windows does not have\n"};
}

#endif  // _WIN32
