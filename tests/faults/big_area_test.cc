// An area of 30,000 message numbers, past -M's 4500, maintained with
// --max-messages: the uninterrupted run, then the run ended at a handful of
// points spread over it (deletions, renames, header rewrites, the pointer
// files), after each of which the next run must leave exactly the tree of
// the uninterrupted one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/fault_run.h"

namespace {

// 30,000 messages, a fifth of them sent; every reply chain crosses deleted
// messages. Small bodies, so the area is written quickly.
SceneShape big_area() {
  SceneShape shape;
  shape.highest = 30000;
  shape.hole_every = 0;
  shape.sent_every = 5;
  shape.lastread_words = 30;
  shape.users = 50;
  shape.lread_records = 40;
  shape.far = false;  // its numbers lie inside the area
  return shape;
}

std::vector<std::string> big_run(const AreaScene& scene) {
  std::vector<std::string> args = scene.args(true);
  args.insert(args.begin(), "--max-messages=30001");
  return args;
}

TEST(BigArea, TheTableIsNoLongerHeldAtFourThousandFiveHundred) {
  AreaScene scene(big_area());
  RunResult with_m = run_program(KELPIE_BINARY, {"-Q", "-M4500", "-R", "-S", "AREA"}, scene.options());
  EXPECT_EQ(7, with_m.exit_code);
  EXPECT_NE(std::string::npos, with_m.err.find("kelpie: --max-messages N raises the maximum past 4500, up to "
                                               "32767; this area needs 30001\n"))
      << with_m.err;
}

// Where the run is ended: before or after the nth call of a kind, or in the
// nth write after `limit` bytes of it.
struct Point {
  const char* name;
  HostCall call;
  int nth;
  enum { before, after, torn } when;
  long limit = 0;
};

TEST(BigArea, TheNextRunFinishesWhereverTheRunWasEnded) {
  Tree reference;
  {
    AreaScene scene(big_area());
    FaultRun clean = run_with_fault(big_run(scene), scene.options(), [] {});
    ASSERT_EQ(0, clean.result.exit_code) << clean.result.out;
    reference = scene.files();
    ASSERT_NE(scene.lastread, reference.at("AREA/LASTREAD"));
    ASSERT_NE(scene.users, reference.at("USER.DAT"));
    ASSERT_NE(scene.lread, reference.at("AREA/LREAD.DAT"));
  }
  // The first rename names the journal; the message renames follow, about
  // 24,000 of them. The writes begin with the journal's pieces; then come
  // the headers. The syncs: the journal, its directory, LASTREAD, USER.DAT,
  // LREAD.DAT, the directory before and after the journal goes.
  std::vector<Point> points = {
      {"the first deletion", HostCall::remove, 1, Point::before},
      {"a rename in the middle", HostCall::rename, 10000, Point::after},
      {"a header torn inside its reply word", HostCall::write, 12000, Point::torn, 185},
      {"near the last rename", HostCall::rename, 23500, Point::after},
      {"LASTREAD written", HostCall::sync, 3, Point::after},
      {"the journal about to go", HostCall::sync, 6, Point::after},
  };
  // The sanitizer build's runs are slower: two of them there.
  if (kCheckedSuite) points = {points[1], points[4]};
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    AreaScene scene(big_area());
    FaultRun first = run_with_fault(big_run(scene), scene.options(), [&] {
      if (point.when == Point::torn) {
        arm_torn_write(point.nth, point.limit);
      } else {
        arm_end(point.call, point.nth, point.when == Point::before ? EndAt::before : EndAt::after);
      }
    });
    ASSERT_TRUE(first.ended()) << "the run made fewer such calls: " << first.result.out;
    FaultRun second = run_with_fault(big_run(scene), scene.options(), [] {});
    EXPECT_EQ(0, second.result.exit_code) << second.result.out;
    EXPECT_EQ("", first_difference(reference, scene.files())) << second.result.out;
  }
}

}  // namespace
