// Runs under an armed fault; see fault_run.h.
#include "tests/support/fault_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/fault.h"
#include "tests/support/test_support.h"

namespace {

// Runs the program in a child with a fault armed and works out how often the fault struck, then
// steps such runs through successive points. The exit code settles it for a process that was
// ended; a normal exit passes its count through a scratch file, which the parent reads back. The
// path is a global because an atexit handler takes no arguments.
std::string count_path;  // set in the child only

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
    // An ended process is taken as one strike, since the count file is read only after other
    // exits; without a file, fired stays 0.
    run.fired = 1;
  } else if (file_exists(path)) {
    Bytes text = read_bytes(path);
    run.fired = std::atoi(std::string(text.begin(), text.end()).c_str());
  }
  return run;
}

namespace {

// The failed checks of the running test so far; `fatal`: only those that
// ended the function they were in.
int failures(bool fatal) {
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  int count = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    count += fatal ? part.fatally_failed() : part.failed();
  }
  return count;
}

}  // namespace

int sweep_faults(const Sweep& sweep, const std::function<void(int nth, bool& struck)>& point) {
  int struck = 0;
  for (int nth = sweep.first;; nth = sweep.next ? sweep.next(nth) : nth + sweep.stride) {
    SCOPED_TRACE(sweep.name + ", point " + std::to_string(nth));
    // Taken before each point, so checks that failed earlier in the test do not end the sweep.
    const int failed = failures(false), fatal = failures(true);
    bool fault_struck = true;
    point(nth, fault_struck);
    // The run that is not struck is left out of the count: strikes at 1, 2 and 3 but not at 4
    // return 3.
    if (!fault_struck) break;
    ++struck;
    if (nth >= sweep.limit) {
      ADD_FAILURE() << sweep.name << ": the fault still strikes at point " << nth << ", the sweep's limit is "
                    << sweep.limit;
      break;
    }
    if (failures(true) > fatal || (sweep.stop_at_first_failure && failures(false) > failed)) break;
  }
  return struck;
}
