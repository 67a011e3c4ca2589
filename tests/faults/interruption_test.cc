// A renumbering run over a few hundred messages with reply chains, LASTREAD,
// USER.DAT and LREAD.DAT, ended at every rename, write, deletion and creation
// it makes: before the call, and for a write part way through it and after
// it. (The state after any other call is the state before the next call
// that changes a file, which is itself a point.)
// After each end no message may be lost or doubled and no pointer file be
// truncated or gone (LREAD.OLD holds the pointers while LREAD.DAT is not
// whole); a second run on what is left then completes, and leaves every
// survivor once, in its order, numbered 1, 2, 3 ...
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/fault.h"
#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/fault_run.h"

namespace {

const int kStride = sweep_stride(8);

SceneShape big_area() {
  SceneShape shape;
  shape.highest = 220;
  shape.hole_every = 7;
  shape.sent_every = 5;
  shape.lastread_words = 30;
  shape.users = 50;  // three batches
  shape.lread_records = 40;
  return shape;
}

int message_number(const std::string& name) {
  int n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// After the second run: the survivors, once each, as 1..k in the order of
// their first numbers; every marked message gone.
void expect_renumbered(const AreaScene& scene, const AreaContents& now) {
  std::vector<std::string> expected;  // bodies in the order of their first numbers
  std::vector<std::pair<int, std::string>> by_number;
  for (const auto& [body, bytes] : scene.originals)
    if (!scene.marked.count(body)) by_number.push_back({message_number(body.substr(16)), body});
  std::sort(by_number.begin(), by_number.end());
  std::vector<std::string> names;
  for (size_t i = 0; i < by_number.size(); ++i) names.push_back(std::to_string(i + 1) + ".MSG");
  std::vector<std::string> found;
  for (const auto& [name, bytes] : now.by_name)
    if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG") found.push_back(name);
  std::sort(found.begin(), found.end());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, found);
  for (size_t i = 0; i < by_number.size(); ++i) {
    const Bytes& bytes = now.by_name.at(std::to_string(i + 1) + ".MSG");
    ASSERT_EQ(by_number[i].second, std::string(bytes.begin() + 190, bytes.end())) << "message " << i + 1;
  }
}

struct Tally {
  int points = 0;
  int lread_old_left = 0;      // an LREAD.OLD beside LREAD.DAT after the second run
  int lread_dat_missing = 0;   // no LREAD.DAT after the second run, only LREAD.OLD
  int pointers_unlike = 0;     // LASTREAD or USER.DAT unlike an uninterrupted run's
};

// Ends the run at the nth point that `arm` arms, n = 1, stride + 1, ...,
// until a run is no longer ended.
// Returns the number of points.
int interrupt_everywhere(const SceneShape& shape, const char* what, const std::function<void(int)>& arm,
                         const PointerFiles& reference, Tally* tally, int from = 1) {
  int nth = from;
  for (;; nth += kStride) {
    SCOPED_TRACE(std::string(what) + " " + std::to_string(nth));
    AreaScene scene(shape);
    FaultRun first = run_with_fault(scene.args(true), scene.options(), [&] { arm(nth); });
    if (!first.ended()) {
      EXPECT_EQ(0, first.result.exit_code) << first.result.out;
      break;
    }
    if (nth >= 2000) {
      ADD_FAILURE() << "the sweep does not end";
      break;
    }
    ++tally->points;
    expect_no_message_lost(scene, read_area(scene));
    expect_pointer_files_sound(scene, read_pointer_files(scene), &reference, false);

    FaultRun second = run_with_fault(scene.args(true), scene.options(), [] {});
    EXPECT_EQ(0, second.result.exit_code) << second.result.out;
    AreaContents now = read_area(scene);
    expect_no_message_lost(scene, now);
    expect_renumbered(scene, now);
    PointerFiles after = read_pointer_files(scene);
    expect_pointer_files_sound(scene, after, nullptr);
    if (after.has_lread_old) ++(after.has_lread ? tally->lread_old_left : tally->lread_dat_missing);
    if (after.lastread != reference.lastread || after.users != reference.users) ++tally->pointers_unlike;
    if (testing::Test::HasFatalFailure()) break;
  }
  return nth - 1;
}

void interrupt_every_point(const SceneShape& shape) {
  auto start = std::chrono::steady_clock::now();
  PointerFiles reference;
  Bytes scene_lastread;
  {
    AreaScene scene(shape);
    FaultRun clean = run_with_fault(scene.args(true), scene.options(), [] {});
    ASSERT_EQ(0, clean.result.exit_code) << clean.result.out;
    ASSERT_EQ(0, clean.fired);
    AreaContents now = read_area(scene);
    expect_renumbered(scene, now);
    reference = read_pointer_files(scene);
    ASSERT_FALSE(reference.has_lread_old);
    ASSERT_NE(scene.lread, reference.lread);
    ASSERT_NE(scene.lastread, reference.lastread);
    ASSERT_NE(scene.users, reference.users);
    scene_lastread = scene.lastread;
  }
  auto report = [](const char* what, const Tally& t) {
    std::printf("%-22s %4d points; after the second run: LREAD.OLD beside LREAD.DAT %d, LREAD.OLD alone %d, "
                "LASTREAD or USER.DAT unlike an uninterrupted run's %d\n",
                what, t.points, t.lread_old_left, t.lread_dat_missing, t.pointers_unlike);
  };
  Tally tally;
  interrupt_everywhere(shape, "before rename", [](int n) { arm_end(HostCall::rename, n, EndAt::before); }, reference, &tally);
  report("before rename", tally);
  tally = {};
  int writes = interrupt_everywhere(shape, "before write", [](int n) { arm_end(HostCall::write, n, EndAt::before); },
                                    reference, &tally);
  report("before write", tally);
  if (testing::Test::HasFatalFailure()) return;
  // Header rewrites come first and put back the same bytes but for the two
  // reply words at 184 and 188, so a tear at byte 1 leaves the state before
  // them and a later one the state after. The tears that matter are those of
  // the pointer files: a LASTREAD word, a USER.DAT batch, an LREAD.DAT record.
  int pointer_writes = 0;
  for (size_t at = 0; at + 1 < scene_lastread.size(); at += 2)
    pointer_writes += int16_t(scene_lastread[at] | scene_lastread[at + 1] << 8) > 0;
  pointer_writes += (shape.users + 23) / 24 + int(reference.lread.size() / 8);
  ASSERT_LT(pointer_writes, writes);
  for (long limit : {1L, 12L * 1024}) {
    tally = {};
    std::string what = "write torn at " + std::to_string(limit);
    interrupt_everywhere(shape, what.c_str(), [limit](int n) { arm_torn_write(n, limit); }, reference, &tally,
                         writes - pointer_writes + 1);
    report(what.c_str(), tally);
  }
  const struct {
    const char* what;
    std::function<void(int)> arm;
  } sweeps[] = {
      {"before deletion", [](int n) { arm_end(HostCall::remove, n, EndAt::before); }},
      {"after deletion", [](int n) { arm_end(HostCall::remove, n, EndAt::after); }},
      {"before creation", [](int n) { arm_end(HostCall::create, n, EndAt::before); }},
      {"after creation", [](int n) { arm_end(HostCall::create, n, EndAt::after); }},
  };
  for (const auto& s : sweeps) {
    tally = {};
    interrupt_everywhere(shape, s.what, s.arm, reference, &tally);
    report(s.what, tally);
    if (testing::Test::HasFatalFailure()) return;
  }
  std::printf("%.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

TEST(Interruption, EveryPointOfARenumberingRun) { interrupt_every_point(big_area()); }

// An echomail area: 1.MSG is relinked before anything is renamed.
TEST(Interruption, EveryPointOfAnEchomailRun) {
  SceneShape shape = big_area();
  shape.highest = 60;
  shape.echomail = true;
  interrupt_every_point(shape);
}

}  // namespace
