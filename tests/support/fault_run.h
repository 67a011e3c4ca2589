// Whole runs of the program under an armed fault, in a forked child, telling
// whether the fault struck: the exit code of an ended process says so, and a
// run that ends normally leaves the count of faults in a file on its way out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_kelpie.h"

struct FaultRun {
  RunResult result;
  int fired;  // faults that struck; 1 or more when the process was ended
  bool ended() const;  // the process was ended at a host call
};

FaultRun run_with_fault(const std::vector<std::string>& args, const RunOptions& options,
                        const std::function<void()>& arm);
