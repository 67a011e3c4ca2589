// A repair ended at every call that changes a file, and torn in its writes:
// the next run of the area (which changes nothing of its own) leaves either
// the area as it was or the area as the whole repair leaves it, and the
// next repair then leaves exactly what the uninterrupted one leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/fault_run.h"

namespace {

// Sweeps a simulated process end across the file-changing calls of a repair and compares whole
// file trees afterwards. Each parameter names a kind of call and where to stop. One undisturbed
// repair of a damaged scene gives the reference tree; every swept point then builds its own
// identical scene, runs the interrupted repair, a plain run and a second repair on it, in that
// order. Scenes must therefore come out the same each time, or the comparisons mean nothing.
const int kStride = sweep_stride(4);

// The scene's area with one mendable defect of each kind: a dangling reply,
// a reply loop (1 -> 5 -> 4 -> 1), and a pointer past the area in each
// pointer file.
struct DamagedScene {
  DamagedScene() : scene(shape()) {
    // The highest message is 40, so a reply to 300 has no target.
    set_word(scene.area_file("2.MSG"), 184, 300);
    set_word(scene.area_file("1.MSG"), 184, 5);
    Bytes lastread = read_bytes(scene.area_file("LASTREAD"));
    // Low byte first: 0x84, 0x03 is 0x0384, or 900. The word is appended, so the existing pointers
    // stay as they were.
    lastread.push_back(0x84);
    lastread.push_back(0x03);  // 900
    write_bytes(scene.area_file("LASTREAD"), lastread);
    // Skips three 1024-byte user records, then indexes the fourth one's table of two-byte area
    // pointers at 256.
    set_word(scene.root_file("USER.DAT"), 3 * 1024 + 256 + 2 * kSceneArea, 900);
    set_word(scene.area_file("LREAD.DAT"), 4, 900);
    // Taken after all the damage is in place, since it stands for "the area as it was" in later
    // comparisons.
    planted = scene.files();
  }
  static SceneShape shape() {
    SceneShape s;
    s.highest = 40;
    s.hole_every = 7;
    s.sent_every = 0;
    s.lastread_words = 10;
    s.far = false;
    return s;
  }
  // `at` is a byte offset; both bytes of the word must already exist, because nothing here grows
  // the file.
  static void set_word(const std::string& file, size_t at, int16_t value) {
    Bytes bytes = read_bytes(file);
    put_i16(&bytes[at], value);
    write_bytes(file, bytes);
  }
  AreaScene scene;
  Tree planted;
};

const std::vector<std::string> kRepair = {"-Q", "--repair", "-2", "-O", "sys", std::to_string(kSceneArea)};
const std::vector<std::string> kPlainRun = {"-Q", "-2", "-O", "sys", std::to_string(kSceneArea)};

struct Point {
  const char* name;
  HostCall call;
  enum { before, after, torn } when;
};
void PrintTo(const Point& point, std::ostream* out) { *out << point.name; }

class RepairInterruption : public testing::TestWithParam<Point> {};

TEST_P(RepairInterruption, TheNextRunOrRepairFinishesIt) {
  DamagedScene clean;
  FaultRun whole = run_with_fault(kRepair, clean.scene.options(), [] {});
  ASSERT_EQ(0, whole.result.exit_code) << whole.result.out;
  const Tree reference = clean.scene.files();
  // Guards against an empty test: if the repair changed nothing, the comparisons below could not
  // tell a finished repair from an untouched area.
  ASSERT_NE("", first_difference(clean.planted, reference));
  const Point point = GetParam();
  int points = sweep_faults(Sweep(point.name, 2000).every(kStride).stop_at_failure(), [&](int nth, bool& struck) {
    DamagedScene damaged;
    FaultRun first = run_with_fault(kRepair, damaged.scene.options(), [&] {
      if (point.when == Point::torn) {
        // With 185 bytes let through, a header written from its start is cut between the two bytes
        // of the reply word at 184. A shorter write goes out whole before the end.
        arm_torn_write(nth, 185);
      } else {
        arm_end(point.call, nth, point.when == Point::before ? EndAt::before : EndAt::after);
      }
    });
    struck = first.ended();
    // The repair made fewer than nth such calls, so it ran undisturbed and must match the
    // reference.
    if (!struck) {
      EXPECT_EQ(0, first.result.exit_code) << first.result.out;
      EXPECT_EQ("", first_difference(reference, damaged.scene.files()));
      return;
    }
    FaultRun plain = run_with_fault(kPlainRun, damaged.scene.options(), [] {});
    EXPECT_EQ(0, plain.result.exit_code) << plain.result.out;
    const Tree after = damaged.scene.files();
    // Whole trees are compared, so a mixture of mended and unmended files fails both sides.
    EXPECT_TRUE(first_difference(reference, after).empty() || first_difference(damaged.planted, after).empty())
        << first_difference(reference, after);
    FaultRun again = run_with_fault(kRepair, damaged.scene.options(), [] {});
    EXPECT_EQ(0, again.result.exit_code) << again.result.out;
    EXPECT_EQ("", first_difference(reference, damaged.scene.files())) << again.result.out;
  });
  std::printf("%s: %d points\n", point.name, points);
}

INSTANTIATE_TEST_SUITE_P(ChangingCalls, RepairInterruption,
                         testing::Values(Point{"before_write", HostCall::write, Point::before},
                                         Point{"after_write", HostCall::write, Point::after},
                                         Point{"torn_write", HostCall::write, Point::torn},
                                         Point{"before_rename", HostCall::rename, Point::before},
                                         Point{"after_rename", HostCall::rename, Point::after},
                                         Point{"before_remove", HostCall::remove, Point::before},
                                         Point{"after_remove", HostCall::remove, Point::after},
                                         Point{"before_create", HostCall::create, Point::before},
                                         Point{"after_sync", HostCall::sync, Point::after}),
                         [](const testing::TestParamInfo<Point>& point) { return std::string(point.param.name); });

}  // namespace
