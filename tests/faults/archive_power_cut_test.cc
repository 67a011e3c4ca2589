// Cuts of the power (the fault seam's model) in a run with --archive on the
// area's file system, renumbering or only deleting: right before and after
// each sync, after the last change and at seeded moments between. The links
// into the archive are made durable before the first original goes, so
// after every cut each message is in the area or in the archive, and the
// next run leaves exactly the area and archive of the uninterrupted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/power_cut_run.h"

namespace {

constexpr int kHeader = 190;
const uint64_t kSeeds[] = {0, 0x5eed0021, 0xc0ffee};
const int kSeedsTaken = kCheckedSuite ? 1 : int(std::size(kSeeds));
const int kBetween = kCheckedSuite ? 1 : 3;

SceneShape small_area() {
  SceneShape shape;
  shape.highest = 30;
  shape.users = 30;
  return shape;
}

std::vector<std::string> archive_args(const AreaScene& scene, bool renumber) {
  std::vector<std::string> a = scene.args(true);
  if (!renumber) a.erase(std::find(a.begin(), a.end(), "-R"));
  a.insert(a.begin(), {"--archive", "arch"});
  return a;
}

// Each message of the scene once, in the area or in the archive, by file:
// a rename cut between its link and its unlink leaves one file under two
// names, and a kept file is the deleted one under a second name.
void expect_each_message_held(const AreaScene& scene) {
  std::map<std::string, int> held;
  for (const auto& [name, bytes] : scene.files()) {
    if (bytes.size() <= size_t(kHeader) || (name.rfind("AREA/", 0) != 0 && name.rfind("arch/", 0) != 0)) continue;
    ++held[std::string(bytes.begin() + kHeader, bytes.end())];
  }
  for (const auto& [body, bytes] : scene.originals) EXPECT_LE(1, held[body]) << "lost: " << body;
}

int cut_everywhere(bool renumber) {
  Tree reference;
  {
    AreaScene scene(small_area());
    FaultRun clean = run_with_fault(archive_args(scene, renumber), scene.options(), [] {});
    EXPECT_EQ(0, clean.result.exit_code) << clean.result.out << clean.result.err;
    reference = scene.files();
  }
  std::vector<Recorded> changes;
  {
    AreaScene scene(small_area());
    PowerCutRun whole = run_with_power_cut(archive_args(scene, renumber), scene.options(), 0, 0);
    EXPECT_EQ(0, whole.run.result.exit_code) << whole.run.result.out;
    EXPECT_EQ("", first_difference(reference, scene.files()));
    changes = whole.changes;
  }
  if (testing::Test::HasFailure()) return 0;
  int cuts = 0;
  for (int point : cut_points(changes, kBetween, 5 + changes.size())) {
    for (int s = 0; s < kSeedsTaken; ++s) {
      SCOPED_TRACE("power cut after change " + std::to_string(point) + " of " + std::to_string(changes.size()) +
                   ", seed " + std::to_string(kSeeds[s]));
      AreaScene scene(small_area());
      PowerCutRun cut = run_with_power_cut(archive_args(scene, renumber), scene.options(), point, kSeeds[s]);
      EXPECT_TRUE(cut.run.ended()) << cut.run.result.out << cut.run.result.err;
      if (!cut.run.ended()) return cuts;
      ++cuts;
      expect_each_message_held(scene);
      FaultRun next = run_with_fault(archive_args(scene, renumber), scene.options(), [] {});
      EXPECT_EQ(0, next.result.exit_code) << next.result.out << next.result.err;
      EXPECT_EQ("", first_difference(reference, scene.files())) << next.result.out;
      if (testing::Test::HasFailure()) return cuts;
    }
  }
  return cuts;
}

TEST(ArchivePowerCut, TheNextRunFinishesARenumberingRun) { std::printf("%d cuts\n", cut_everywhere(true)); }

TEST(ArchivePowerCut, TheNextRunFinishesADeletingRun) { std::printf("%d cuts\n", cut_everywhere(false)); }

}  // namespace
