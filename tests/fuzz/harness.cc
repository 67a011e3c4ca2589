// The fuzz harness: a scratch directory of the process and the settings of
// the run under way. The code a target calls returns what it found, the
// end of the run included; only the run control ends the process, and no
// target calls it.
#include "tests/fuzz/harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "cbt/cbt.h"
#include "core/changes.h"
#include "core/kelpie.h"

namespace fuzz {

namespace {

std::string scratch_path;

void remove_scratch() {
  if (scratch_path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(scratch_path, ignored);
}

}  // namespace

const std::string& scratch() {
  if (scratch_path.empty()) {
    // The message path field holds 64 characters; a long $TMPDIR would not
    // leave room for the area's directory, so /tmp serves then.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp && std::strlen(tmp) < 24 ? tmp : "/tmp";
    std::string pattern = base + "/kfz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    scratch_path = pattern + "/";
    std::atexit(remove_scratch);
  }
  return scratch_path;
}

void clear_scratch() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(scratch(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

void write_scratch(const std::string& name, const void* bytes, size_t size) {
  std::string path = scratch() + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || (size > 0 && write(fd, bytes, size) != ssize_t(size)) || close(fd) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

void quiet_stdout() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!std::getenv("KELPIE_FUZZ_OUTPUT") && !std::freopen("/dev/null", "w", stdout)) std::abort();
}

RunSettings& settings() {
  static RunSettings run;
  return run;
}

void reset_program() {
  quiet_stdout();
  settings() = RunSettings{};
  restart_command_line();
  cbexit();  // a pool left by an earlier input would make cbinit fail
}

}  // namespace fuzz
