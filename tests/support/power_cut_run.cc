// Runs under the power-cut model; see power_cut_run.h.
#include "tests/support/power_cut_run.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "tests/support/test_support.h"

namespace {

std::string changes_path;  // set in the child only

void save_changes() {
  if (FILE* f = std::fopen(changes_path.c_str(), "w")) {
    for (int n = 1; n <= recorded_changes(); ++n) std::fprintf(f, "%d\n", int(recorded_change(n)));
    std::fclose(f);
  }
}

}  // namespace

bool is_sync(Recorded change) {
  return change == Recorded::sync_file || change == Recorded::sync_directory ||
         change == Recorded::sync_file_system || change == Recorded::sync_data;
}

PowerCutRun run_with_power_cut(const std::vector<std::string>& args, const RunOptions& options, int after_change,
                               uint64_t seed, const std::function<void()>& arm) {
  TempDir scratch;
  const std::string stash = scratch / "stash";
  make_dir(stash);
  const std::string path = scratch / "changes";
  PowerCutRun cut{run_with_fault(args, options,
                                 [&] {
                                   changes_path = path;
                                   std::atexit(save_changes);
                                   record_for_power_cut(stash.c_str());
                                   arm_power_cut(after_change, seed);
                                   arm();
                                 }),
                  {}};
  if (!cut.run.ended() && file_exists(path)) {
    FILE* f = std::fopen(path.c_str(), "r");
    for (int kind; f && std::fscanf(f, "%d", &kind) == 1;) cut.changes.push_back(Recorded(kind));
    if (f) std::fclose(f);
  }
  return cut;
}

std::vector<int> cut_points(const std::vector<Recorded>& changes, int between, uint64_t seed) {
  std::set<int> points;
  const int last = int(changes.size());
  std::mt19937_64 random(seed);
  int stretch_start = 1;
  for (int n = 1; n <= last; ++n) {
    if (!is_sync(changes[size_t(n - 1)]) && n != last) continue;
    if (n > 1) points.insert(n - 1);
    points.insert(n);
    // The changes after the sync before, up to this one's.
    for (int k = 0; k < between && n - 1 > stretch_start; ++k)
      points.insert(stretch_start + int(random() % unsigned(n - 1 - stretch_start)));
    stretch_start = n + 1;
  }
  return std::vector<int>(points.begin(), points.end());
}
