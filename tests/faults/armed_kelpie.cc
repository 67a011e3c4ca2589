// The program with faults armed from its environment, for fault runs where
// a forked copy of the test cannot be had (Windows): KELPIE_ARM holds the
// entries of tests/support/arm_text.h. With KELPIE_POWER_CUT_DIR (an empty
// directory on the areas' volume) the run records for the power-cut model,
// its stash in that directory: KELPIE_POWER_CUT "N SEED" cuts the power
// after the Nth change (0: no cut), and a run that ends normally leaves the
// list of its changes and syncs in the file "changes" there, one number a
// line. An entry that cannot be read ends the process with 125 before the
// run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "platform/fault.h"
#include "tests/support/arm_text.h"

namespace {

std::string changes_path;

void save_changes() {
  if (FILE* f = std::fopen(changes_path.c_str(), "w")) {
    for (int n = 1; n <= recorded_changes(); ++n) std::fprintf(f, "%d\n", int(recorded_change(n)));
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("KELPIE_POWER_CUT_DIR")) {
    const std::string stash = std::string(dir) + "/stash";
    changes_path = std::string(dir) + "/changes";
    int after = 0;
    unsigned long long seed = 0;
    if (const char* cut = std::getenv("KELPIE_POWER_CUT")) {
      if (std::sscanf(cut, "%d %llu", &after, &seed) != 2) {
        std::fprintf(stderr, "kelpie_armed: cannot read KELPIE_POWER_CUT \"%s\"\n", cut);
        return 125;
      }
    }
    std::atexit(save_changes);
    record_for_power_cut(stash.c_str());
    arm_power_cut(after, seed);
  }
  if (const char* arm = std::getenv("KELPIE_ARM")) {
    std::string bad;
    if (!arm_text::arm(arm, &bad)) {
      std::fprintf(stderr, "kelpie_armed: cannot arm \"%s\"\n", bad.c_str());
      return 125;
    }
  }
  return run_kelpie(argc, argv);
}
