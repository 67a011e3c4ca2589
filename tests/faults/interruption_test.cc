// A renumbering run over a few hundred messages with reply chains, LASTREAD,
// USER.DAT and LREAD.DAT, ended before and after every host call it makes,
// of every kind, and with its writes torn part way. After each end no message
// may be lost or doubled; the next run, the same command, must then leave
// exactly the tree that the uninterrupted run leaves: the same files under
// the same names with the same bytes, so every reply word and every pointer
// of the three pointer files the same.
//
// Each kind of call and moment is a test case of its own, so that the sweeps
// spread over the cores.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "platform/fault.h"
#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/fault_run.h"

namespace {

const int kStride = sweep_stride(8);

SceneShape ordinary_area() {
  SceneShape shape;
  shape.highest = 220;
  shape.hole_every = 7;
  shape.sent_every = 5;
  shape.lastread_words = 30;
  shape.users = 50;  // three batches
  shape.lread_records = 40;
  return shape;
}

// Message 1 stays and is relinked before anything is renamed.
SceneShape echomail_area() {
  SceneShape shape = ordinary_area();
  shape.highest = 60;
  shape.echomail = true;
  return shape;
}

Tree uninterrupted_tree(const SceneShape& shape) {
  AreaScene scene(shape);
  FaultRun clean = run_with_fault(scene.args(true), scene.options(), [] {});
  EXPECT_EQ(0, clean.result.exit_code) << clean.result.out;
  EXPECT_EQ(0, clean.fired);
  Tree tree = scene.files();
  // The run changed every pointer file, so the comparisons below test them.
  EXPECT_NE(scene.lastread, tree.at("AREA/LASTREAD"));
  EXPECT_NE(scene.users, tree.at("USER.DAT"));
  EXPECT_NE(scene.lread, tree.at("AREA/LREAD.DAT"));
  return tree;
}

// Where a sweep ends the run: before or after the nth call of a kind, or in
// the nth write, after `limit` bytes of it. With `fallback` every rename is
// made by a link and an unlink, as on a file system without a rename that
// refuses to replace.
struct Point {
  const char* name;
  HostCall call;
  enum { before, after, torn } when;
  long limit;
  bool fallback;
  // A call that changes no file: the state at it is the state at the change
  // before or after it, so a smaller area shows as much.
  bool changes_nothing = false;
};
void PrintTo(const Point& point, std::ostream* out) { *out << point.name; }

void arm_point(const Point& point, int nth) {
  if (point.fallback) arm_fault(HostCall::rename, 1, EINVAL, true);
  if (point.when == Point::torn) {
    arm_torn_write(nth, point.limit);
  } else {
    arm_end(point.call, nth, point.when == Point::before ? EndAt::before : EndAt::after);
  }
}

// Ends the run at the nth point, n = 1, 1 + stride, ..., until a run is no
// longer ended; each time the next run must finish the job exactly. Returns
// the number of points.
int interrupt_everywhere(const SceneShape& shape, const Point& point) {
  const Tree reference = uninterrupted_tree(shape);
  if (testing::Test::HasFailure()) return 0;
  return sweep_faults(Sweep(point.name, 5000).every(kStride).stop_at_failure(), [&](int nth, bool& struck) {
    AreaScene scene(shape);
    FaultRun first = run_with_fault(scene.args(true), scene.options(), [&] { arm_point(point, nth); });
    struck = first.ended();
    if (!struck) {
      // Past the last such call: the run is the uninterrupted one (made
      // through the fallback, if so armed).
      EXPECT_EQ(0, first.result.exit_code) << first.result.out;
      EXPECT_EQ("", first_difference(reference, scene.files()));
      return;
    }
    // A rename ended between its link and its unlink leaves one file under
    // two names, which a count by name takes for two copies.
    if (!point.fallback) expect_no_message_lost(scene, read_area(scene));

    FaultRun second = run_with_fault(scene.args(true), scene.options(), [] {});
    EXPECT_EQ(0, second.result.exit_code) << second.result.out;
    EXPECT_EQ("", first_difference(reference, scene.files())) << second.result.out;
  });
}

class Interruption : public testing::TestWithParam<Point> {};

TEST_P(Interruption, TheNextRunFinishesAnOrdinaryArea) {
  SceneShape shape = ordinary_area();
  if (GetParam().changes_nothing) shape.highest = 80;
  int points = interrupt_everywhere(shape, GetParam());
  std::printf("%s: %d points\n", GetParam().name, points);
}

TEST_P(Interruption, TheNextRunFinishesAnEchomailArea) {
  int points = interrupt_everywhere(echomail_area(), GetParam());
  std::printf("%s: %d points\n", GetParam().name, points);
}

// Every kind of host call, before and after; the writes torn after their
// first byte, inside a header's reply word (byte 185 of 190), and inside a
// USER.DAT batch; and the calls of the rename fallback.
std::vector<Point> every_point() {
  const struct {
    const char* name;
    HostCall call;
    bool changes_nothing;
  } calls[] = {
      {"open", HostCall::open, true},
      {"create", HostCall::create, false},
      {"read", HostCall::read, true},
      {"write", HostCall::write, false},
      {"seek", HostCall::seek, true},
      {"close", HostCall::close, true},
      {"remove", HostCall::remove, false},
      {"rename", HostCall::rename, false},
      {"search", HostCall::search, true},
      {"sync", HostCall::sync, false},
      {"stat", HostCall::stat, true},
      {"fstat", HostCall::fstat, true},
      {"lstat", HostCall::lstat, true},
      {"open_directory", HostCall::open_directory, true},
      {"read_directory", HostCall::read_directory, true},
      {"list_read", HostCall::list_read, true},
      {"close_directory", HostCall::close_directory, true},
      {"getcwd", HostCall::getcwd, true},
      {"lock", HostCall::lock, true},
      {"probe", HostCall::probe, true},
  };
  static std::deque<std::string> names;  // the points keep pointers into it
  std::vector<Point> points;
  for (const auto& c : calls) {
    names.push_back(std::string("before_") + c.name);
    points.push_back({names.back().c_str(), c.call, Point::before, 0, false, c.changes_nothing});
    names.push_back(std::string("after_") + c.name);
    points.push_back({names.back().c_str(), c.call, Point::after, 0, false, c.changes_nothing});
  }
  points.push_back({"torn_at_1", HostCall::write, Point::torn, 1, false});
  points.push_back({"torn_at_185", HostCall::write, Point::torn, 185, false});
  points.push_back({"torn_at_12288", HostCall::write, Point::torn, 12 * 1024, false});
  points.push_back({"before_fallback_link", HostCall::link, Point::before, 0, true});
  points.push_back({"after_fallback_link", HostCall::link, Point::after, 0, true});
  points.push_back({"before_fallback_unlink", HostCall::unlink, Point::before, 0, true});
  points.push_back({"after_fallback_unlink", HostCall::unlink, Point::after, 0, true});
  return points;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, Interruption, testing::ValuesIn(every_point()),
                         [](const testing::TestParamInfo<Point>& point) { return std::string(point.param.name); });

// The whole base in one run: two areas of the scene's system through their
// SYSTEMxx.DAT records, area 7 in AREA and area 9 in a copy of it whose
// USER.DAT words are the scene's other words. The run is ended at every
// call that changes a file; then the next run over the whole base, or the
// runs of the two areas alone, must leave the tree the uninterrupted run
// leaves, which is the tree of the two runs alone.
constexpr int kSecondArea = 9;

Bytes system_record(const std::string& directory) {
  Bytes record(512, 0);
  std::copy(directory.begin(), directory.end(), record.begin() + 386);
  return record;
}

std::unique_ptr<AreaScene> two_area_scene() {
  SceneShape shape = ordinary_area();
  shape.highest = 40;
  shape.users = 30;
  auto scene = std::make_unique<AreaScene>(shape);
  std::filesystem::copy(scene->area(), scene->root_file("AREA2"), std::filesystem::copy_options::recursive);
  write_bytes(scene->root_file("sys/SYSTEM07.DAT"), system_record("AREA"));
  write_bytes(scene->root_file("sys/SYSTEM09.DAT"), system_record("AREA2"));
  return scene;
}

std::vector<std::string> whole_base_args() { return {"-Q", "-R", "-S", "-O", "sys", "--all", "--jobs", "1"}; }
std::vector<std::string> area_args(int area) { return {"-Q", "-R", "-S", "-O", "sys", std::to_string(area)}; }

Tree whole_base_reference() {
  auto scene = two_area_scene();
  FaultRun clean = run_with_fault(whole_base_args(), scene->options(), [] {});
  EXPECT_EQ(0, clean.result.exit_code) << clean.result.out;
  Tree tree = scene->files();
  auto alone = two_area_scene();
  for (int area : {kSceneArea, kSecondArea})
    EXPECT_EQ(0, run_with_fault(area_args(area), alone->options(), [] {}).result.exit_code);
  EXPECT_EQ("", first_difference(alone->files(), tree));
  EXPECT_NE(alone->users, tree.at("USER.DAT"));
  return tree;
}

class WholeBaseInterruption : public testing::TestWithParam<Point> {};

TEST_P(WholeBaseInterruption, TheNextRunFinishesBothAreas) {
  const Tree reference = whole_base_reference();
  if (testing::Test::HasFailure()) return;
  int points = 0;
  for (int nth = 1;; nth += kStride) {
    SCOPED_TRACE(std::string(GetParam().name) + " " + std::to_string(nth));
    auto scene = two_area_scene();
    FaultRun first = run_with_fault(whole_base_args(), scene->options(), [&] { arm_point(GetParam(), nth); });
    if (!first.ended()) {
      EXPECT_EQ(0, first.result.exit_code) << first.result.out;
      EXPECT_EQ("", first_difference(reference, scene->files()));
      break;
    }
    if (nth >= 5000) {
      ADD_FAILURE() << "the sweep does not end";
      break;
    }
    ++points;
    // Every other time the areas' own runs, one after the other, finish it.
    if (nth % 2 == 1) {
      FaultRun second = run_with_fault(whole_base_args(), scene->options(), [] {});
      EXPECT_EQ(0, second.result.exit_code) << second.result.out;
    } else {
      for (int area : {kSceneArea, kSecondArea})
        EXPECT_EQ(0, run_with_fault(area_args(area), scene->options(), [] {}).result.exit_code);
    }
    EXPECT_EQ("", first_difference(reference, scene->files()));
    if (testing::Test::HasFailure()) break;
  }
  std::printf("%s: %d points\n", GetParam().name, points);
}

// The calls that change a file, before and after, and a torn write.
std::vector<Point> changing_points() {
  std::vector<Point> points;
  for (const Point& point : every_point())
    if ((!point.changes_nothing && !point.fallback) || point.call == HostCall::lock) points.push_back(point);
  return points;
}

INSTANTIATE_TEST_SUITE_P(ChangingCalls, WholeBaseInterruption, testing::ValuesIn(changing_points()),
                         [](const testing::TestParamInfo<Point>& point) { return std::string(point.param.name); });

}  // namespace
