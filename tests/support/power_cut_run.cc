// Runs under the power-cut model; see power_cut_run.h.
#include "tests/support/power_cut_run.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "tests/support/arm_text.h"
#include "tests/support/test_support.h"

namespace {

#ifndef _WIN32
// Runs the program with the power set to go after a chosen change, collects the changes a run
// recorded, and picks the moments at which to cut. A run with after_change 0 gives a list that
// cut_points can turn into moments for later runs. Off Windows the arming happens in the forked
// child, which saves its list at exit; on Windows the settings are passed to kelpie_armed through
// the environment.
std::string changes_path;  // set in the child only

void save_changes() {
  if (FILE* f = std::fopen(changes_path.c_str(), "w")) {
    for (int n = 1; n <= recorded_changes(); ++n) std::fprintf(f, "%d\n", int(recorded_change(n)));
    std::fclose(f);
  }
}

// Arms in the child; an entry that cannot be read ends it with 125.
void arm_or_end(const std::string& arm) {
  std::string bad;
  if (!arm_text::arm(arm, &bad)) {
    std::fprintf(stderr, "cannot arm \"%s\"\n", bad.c_str());
    // _Exit skips the atexit handlers, so save_changes does not run and no list is left behind.
    std::_Exit(125);
  }
}
#else
// kelpie_armed beside the program the suite runs, named as that one is.
std::string armed_binary() {
  std::string kelpie = kelpie_binary_path();
  size_t slash = kelpie.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : kelpie.substr(0, slash + 1);
  // The length test keeps size() - 4 from wrapping round on a short name; bin/kelpie.exe gives
  // bin/kelpie_armed.exe.
  bool exe = kelpie.size() > 4 && kelpie.compare(kelpie.size() - 4, 4, ".exe") == 0;
  return dir + "kelpie_armed" + (exe ? ".exe" : "");
}
#endif

}  // namespace

bool is_sync(Recorded change) {
  return change == Recorded::sync_file || change == Recorded::sync_directory ||
         change == Recorded::sync_file_system || change == Recorded::sync_data;
}

FaultRun run_armed(const std::vector<std::string>& args, const RunOptions& options, const std::string& arm) {
#ifdef _WIN32
  RunOptions armed = options;
  armed.env.push_back({"KELPIE_ARM", arm});
  return {run_program(armed_binary(), args, armed), 0};
#else
  return run_with_fault(args, options, [&] { arm_or_end(arm); });
#endif
}

PowerCutRun run_with_power_cut(const std::vector<std::string>& args, const RunOptions& options, int after_change,
                               uint64_t seed, const std::string& arm) {
  TempDir scratch;
  const std::string stash = scratch / "stash";
  make_dir(stash);
  const std::string path = scratch / "changes";
#ifdef _WIN32
  RunOptions armed = options;
  armed.env.push_back({"KELPIE_POWER_CUT_DIR", scratch.path()});
  armed.env.push_back({"KELPIE_POWER_CUT", std::to_string(after_change) + " " + std::to_string(seed)});
  PowerCutRun cut{run_armed(args, armed, arm), {}};
#else
  PowerCutRun cut{run_with_fault(args, options,
                                 [&] {
                                   changes_path = path;
                                   std::atexit(save_changes);
                                   record_for_power_cut(stash.c_str());
                                   arm_power_cut(after_change, seed);
                                   arm_or_end(arm);
                                 }),
                  {}};
#endif
  // After a cut the list stays empty, which a caller must not read as a run that changed nothing.
  if (!cut.run.ended() && file_exists(path)) {
    FILE* f = std::fopen(path.c_str(), "r");
    for (int kind; f && std::fscanf(f, "%d", &kind) == 1;) cut.changes.push_back(Recorded(kind));
    if (f) std::fclose(f);
  }
  return cut;
}

std::vector<int> cut_points(const std::vector<Recorded>& changes, int between, uint64_t seed) {
  // The set sorts the moments and drops repeats, so the random draws can add fewer points than
  // `between` asks for.
  std::set<int> points;
  const int last = int(changes.size());
  std::mt19937_64 random(seed);
  int stretch_start = 1;
  for (int n = 1; n <= last; ++n) {
    // Only a sync or the last change closes a stretch. Five changes with one sync, at 4, give 3, 4
    // and 5, with the random draws falling on 1 or 2.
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
