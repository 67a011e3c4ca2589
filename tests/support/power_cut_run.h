// Whole runs under the power-cut model of the fault seam (platform/fault.h),
// the model in the run's own process: a forked child of the test on Linux,
// kelpie_armed on Windows, which has no fork. What the run changed and
// synced, in order, or the state the files are left in when the power goes
// at a chosen moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/support/fault_run.h"

struct PowerCutRun {
  FaultRun run;                   // ended() when the power went
  std::vector<Recorded> changes;  // every change and sync of a run that was not cut
};

// With `after_change` 0 the run goes to its end and tells what it recorded;
// else the power goes right after that change, as cut by `seed`. `arm` arms
// more, in the entries of tests/support/arm_text.h (a fault, say).
PowerCutRun run_with_power_cut(const std::vector<std::string>& args, const RunOptions& options, int after_change,
                               uint64_t seed, const std::string& arm = "");

// A run with `arm` armed (the entries of tests/support/arm_text.h), on
// either host; `fired` is not counted on Windows.
FaultRun run_armed(const std::vector<std::string>& args, const RunOptions& options, const std::string& arm);

// The moments at which a sweep cuts the power in a run that recorded
// `changes`: right before and right after each sync, right after the last
// change, and `between` more in each stretch between two syncs, chosen by
// `seed`. In order, each once.
std::vector<int> cut_points(const std::vector<Recorded>& changes, int between, uint64_t seed);

bool is_sync(Recorded change);
