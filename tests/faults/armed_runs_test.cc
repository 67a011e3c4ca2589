// Fault runs without fork, the same on every host: the program armed from
// its environment (armed_kelpie.cc) ends or fails at the nth host call of a
// renumbering run of a release 1.20 system. No message may be lost or
// doubled; after an ended run, the next run must leave exactly the tree the
// uninterrupted run leaves. On Windows these are the fault tests that run
// (under wine), through the Windows host's rows of the same fault table.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/kelpie.h"
#include "platform/fault.h"
#include "tests/support/area_scene.h"
#include "tests/support/run_kelpie.h"
#include "tests/support/test_support.h"

namespace {

// kelpie_armed beside the program the suite runs, named as that one is.
std::string armed_binary() {
  std::string kelpie = kelpie_binary_path();
  size_t slash = kelpie.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? "" : kelpie.substr(0, slash + 1);
  bool exe = kelpie.size() > 4 && kelpie.compare(kelpie.size() - 4, 4, ".exe") == 0;
  return dir + "kelpie_armed" + (exe ? ".exe" : "");
}

RunResult run_armed(const AreaScene& scene, const std::string& arm) {
  RunOptions options = scene.options();
  options.env.push_back({"KELPIE_ARM", arm});
  return run_program(armed_binary(), scene.args(true), options);
}

// Small enough that a sweep of wine starts stays short; still holes, sent
// messages, reply chains, two USER.DAT batches and LREAD.DAT.
SceneShape small_area() {
  SceneShape shape;
  shape.highest = 24;
  shape.hole_every = 7;
  shape.sent_every = 5;
  shape.lastread_words = 10;
  shape.users = 30;
  shape.lread_records = 10;
  return shape;
}

struct Point {
  const char* name;
  std::string arm;  // with %d for the nth call
};
void PrintTo(const Point& point, std::ostream* out) { *out << point.name; }

std::string armed_at(const Point& point, int nth) {
  std::string arm = point.arm;
  arm.replace(arm.find("%d"), 2, std::to_string(nth));
  return arm;
}

class EndedArmedRun : public testing::TestWithParam<Point> {};

TEST_P(EndedArmedRun, IsCompletedByTheNextRun) {
  const Point& point = GetParam();
  Tree reference;
  {
    AreaScene clean(small_area());
    RunResult r = run_armed(clean, "");
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    reference = clean.files();
    ASSERT_NE(clean.lastread, reference.at("AREA/LASTREAD"));
  }
  int points = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE(armed_at(point, nth));
    AreaScene scene(small_area());
    RunResult first = run_armed(scene, armed_at(point, nth));
    if (first.exit_code != kFaultExitCode) {
      // Past the last such call: the run was the uninterrupted one.
      EXPECT_EQ(0, first.exit_code) << first.out << first.err;
      EXPECT_EQ("", first_difference(reference, scene.files()));
      break;
    }
    ASSERT_LT(nth, 2000) << "the sweep does not end";
    ++points;
    expect_no_message_lost(scene, read_area(scene));
    RunResult second = run_program(KELPIE_BINARY, scene.args(true), scene.options());
    EXPECT_EQ(0, second.exit_code) << second.out << second.err;
    EXPECT_EQ("", first_difference(reference, scene.files())) << second.out;
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(points, 0) << "the run makes no such call";
}

INSTANTIATE_TEST_SUITE_P(Points, EndedArmedRun,
                         testing::Values(Point{"before_rename", "rename %d before"},
                                         Point{"after_rename", "rename %d after"},
                                         Point{"after_remove", "remove %d after"},
                                         Point{"after_write", "write %d after"},
                                         Point{"torn_write", "write %d torn 3"},
                                         Point{"after_sync", "sync %d after"}),
                         [](const testing::TestParamInfo<Point>& p) { return std::string(p.param.name); });

// A rename, deletion or write that fails: whether the run goes on past it
// or stops, nothing is lost, and the next run leaves the area sound.
TEST(FailedArmedRun, LosesNoMessage) {
  const Point points[] = {{"rename", "rename %d fail 13"}, {"remove", "remove %d fail 13"},
                          {"write", "write %d fail 28"}};
  for (const Point& point : points) {
    for (int nth : {1, 2, 3}) {
      SCOPED_TRACE(armed_at(point, nth));
      AreaScene scene(small_area());
      RunResult first = run_armed(scene, armed_at(point, nth));
      EXPECT_NE(kFaultExitCode, first.exit_code) << first.out;
      expect_no_message_lost(scene, read_area(scene));
      expect_pointer_files_sound(scene, read_pointer_files(scene), nullptr);
      RunResult second = run_program(KELPIE_BINARY, scene.args(true), scene.options());
      EXPECT_EQ(0, second.exit_code) << second.out << second.err;
      expect_no_message_lost(scene, read_area(scene));
    }
  }
}

}  // namespace
