// Whole runs of the program under an armed fault, in a forked child, telling
// whether the fault struck: the exit code of an ended process says so, and a
// run that ends normally leaves the count of faults in a file on its way out.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_kelpie.h"

struct FaultRun {
  RunResult result;
  int fired;  // faults that struck; 1 or more when the process was ended
  bool ended() const;  // the process was ended at a host call
};

FaultRun run_with_fault(const std::vector<std::string>& args, const RunOptions& options,
                        const std::function<void()>& arm);

// A fault sweep, after SQLite's do_faultsim_test: one run with its fault
// armed at point 1, then at the points after it (the nth call failed, ended,
// cut short), until a run in which the fault no longer strikes; that run went
// past the last such point and ends the sweep. `point(nth, struck)` makes
// and checks the run at nth and sets `struck` (true when it comes in) to
// whether the fault struck. A sweep whose fault
// still strikes at `limit` fails: the run makes far more such calls than it
// should, and a sweep that stopped there in silence would have passed having
// seen only the first of them.
struct Sweep {
  Sweep(std::string sweep_name, int sweep_limit) : name(std::move(sweep_name)), limit(sweep_limit) {}
  Sweep& from(int nth) { first = nth; return *this; }
  Sweep& every(int step) { stride = step; return *this; }
  // The point after nth, for a sweep whose steps are not even.
  Sweep& stepping(std::function<int(int nth)> after) { next = std::move(after); return *this; }
  // Ends the sweep at the first point with a failed check, not only a fatal one.
  Sweep& stop_at_failure() { stop_at_first_failure = true; return *this; }

  std::string name;  // in the trace of every failure, with the point
  int limit;         // the fault striking here or beyond fails the sweep
  int first = 1;
  int stride = 1;
  std::function<int(int nth)> next;
  bool stop_at_first_failure = false;
};

// The number of points at which the fault struck. A fatal failure in
// `point` ends the sweep, as it would have ended a loop.
int sweep_faults(const Sweep& sweep, const std::function<void(int nth, bool& struck)>& point);
