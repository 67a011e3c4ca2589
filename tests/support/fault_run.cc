// Runs under an armed fault; see fault_run.h.
#include "tests/support/fault_run.h"

#include <cstdio>
#include <cstdlib>

#include "platform/fault.h"
#include "tests/support/test_support.h"

namespace {

std::string count_path;  // set in the child only

// An exit handler takes no arguments, which is why the path reaches it through a variable at
// namespace scope.
void save_fault_count() {
  if (FILE* f = std::fopen(count_path.c_str(), "w")) {
    std::fprintf(f, "%d", faults_fired());
    std::fclose(f);
  }
}

}  // namespace

bool FaultRun::ended() const { return result.exit_code == kFaultExitCode; }

FaultRun run_with_fault(const std::vector<std::string>& args, const RunOptions& options,
                        const std::function<void()>& arm) {
  // Declared before the run so that the directory still exists when the count is read back.
  TempDir scratch;
  std::string path = scratch / "fired";
  FaultRun run{run_in_child(args, options,
                            [&] {
                              count_path = path;
                              std::atexit(save_fault_count);
                              arm();
                            }),
               0};
  if (run.ended()) {
    // An ended process is known to have met its fault, so the file isn't consulted. Otherwise a
    // missing file leaves the count at 0.
    run.fired = 1;
  } else if (file_exists(path)) {
    Bytes text = read_bytes(path);
    run.fired = std::atoi(std::string(text.begin(), text.end()).c_str());
  }
  return run;
}
