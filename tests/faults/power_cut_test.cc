// Cuts of the power, in the fault seam's model (platform/power_cut.cc, and
// platform/windows/power_cut.cc for the Windows host, run under wine): what
// was synced stays, of the rest any set of pages and a prefix of each
// directory's changes. A renumbering run over a small area (reply chains,
// LASTREAD, USER.DAT, LREAD.DAT, through the release 1.20 files) loses the
// power right before and after each of its syncs, after its end and at
// seeded moments between; so does the run that completes one interrupted.
// After each cut no message may be lost or doubled, and the next run must
// leave exactly the tree that the uninterrupted run leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <map>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/kelpie.h"
#include "platform/platform.h"
#include "tests/faults/suite.h"
#include "platform/bytes.h"
#include "tests/support/area_scene.h"
#include "tests/support/power_cut_run.h"

namespace {

// Each run under wine starts a Windows process: the sweep there takes as
// few moments as the sanitizer suite's.
#ifdef _WIN32
constexpr bool kFewerCuts = true;
#else
const bool kFewerCuts = kCheckedSuite;
#endif
// The seeds of each moment's cuts: 0 drops everything not synced.
const uint64_t kSeeds[] = {0, 0x5eed0021, 0x0badf00d, 0xc0ffee};
const int kSeedsTaken = kFewerCuts ? 2 : int(std::size(kSeeds));
// Moments taken in each stretch between two syncs.
const int kBetween = kFewerCuts ? 1 : 4;

// What tells one file from another as its names change.
uint64_t file_number(const std::string& path) {
#ifdef _WIN32
  FileIdentity identity;
  return file_identity(path.c_str(), &identity) == 0 ? identity.inode : 0;
#else
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
#endif
}

SceneShape small_area() {
  SceneShape shape;
  shape.highest = 30;
  shape.users = 30;  // two batches
  return shape;
}

SceneShape small_echomail_area() {
  SceneShape shape = small_area();
  shape.echomail = true;  // message 1 stays and is relinked in place
  return shape;
}

Tree uninterrupted_tree(const SceneShape& shape) {
  AreaScene scene(shape);
  FaultRun clean = run_armed(scene.args(true), scene.options(), "");
  EXPECT_EQ(0, clean.result.exit_code) << clean.result.out;
  return scene.files();
}

// What a scene is put through before the run whose power goes.
using Prepare = std::function<void(const AreaScene&)>;

// On a host without RENAME_NOREPLACE a rename is a link and an unlink, and
// a cut between the two leaves one file under two names: one message still.
// Messages are told apart by file here, not by name.
void expect_no_file_lost_or_doubled(const AreaScene& scene) {
  const AreaContents now = read_area(scene);
  EXPECT_TRUE(now.strangers.empty()) << "first stranger: " << now.strangers.front();
  std::map<std::string, std::set<uint64_t>> files;  // body -> the files that hold it
  for (const auto& [name, bytes] : now.by_name)
    if (bytes.size() > 190)
      files[std::string(bytes.begin() + 190, bytes.end())].insert(file_number(scene.area_file(name)));
  for (const auto& [body, bytes] : scene.originals) {
    size_t copies = files.count(body) ? files.at(body).size() : 0;
    EXPECT_TRUE(copies == 1 || (copies == 0 && scene.marked.count(body))) << copies << " files hold " << body;
  }
}

// The run after the cut, and what it must leave.
void expect_next_run_finishes(const AreaScene& scene, const Tree& reference, bool fallback = false) {
  if (fallback) {
    expect_no_file_lost_or_doubled(scene);
  } else {
    expect_no_message_lost(scene, read_area(scene));
  }
  FaultRun next = run_armed(scene.args(true), scene.options(), "");
  EXPECT_EQ(kExitDone, next.result.exit_code) << next.result.out << next.result.err;
  EXPECT_EQ("", first_difference(reference, scene.files())) << next.result.out;
}

// Cuts the power at every moment of the run that follows `prepare`, with
// each seed; returns the number of cuts. With `fallback` the run renames by
// a link and an unlink.
int cut_everywhere(const SceneShape& shape, const Prepare& prepare, bool fallback = false) {
  const std::string arm = fallback ? "noreplace refused" : "";
  const Tree reference = uninterrupted_tree(shape);
  std::vector<Recorded> changes;
  {
    // The run recorded whole is the uninterrupted one.
    AreaScene scene(shape);
    prepare(scene);
    PowerCutRun whole = run_with_power_cut(scene.args(true), scene.options(), 0, 0, arm);
    EXPECT_EQ(kExitDone, whole.run.result.exit_code) << whole.run.result.out;
    EXPECT_EQ("", first_difference(reference, scene.files()));
    changes = whole.changes;
  }
  int syncs = 0;
  for (Recorded c : changes) syncs += is_sync(c);
  EXPECT_GE(syncs, 5) << "the run syncs too little to sweep";
  // The area is synced before the journal goes.
  int area_synced = 0, journal_dropped = 0;
  for (int n = 1; n <= int(changes.size()); ++n) {
    if (changes[size_t(n - 1)] == Recorded::sync_data) area_synced = n;
    if (changes[size_t(n - 1)] == Recorded::remove) journal_dropped = n;
  }
  EXPECT_LT(0, area_synced);
  EXPECT_LT(area_synced, journal_dropped);
  if (testing::Test::HasFailure()) return 0;

  int cuts = 0;
  for (int point : cut_points(changes, kBetween, 21 + changes.size())) {
    for (int s = 0; s < kSeedsTaken; ++s) {
      SCOPED_TRACE("power cut after change " + std::to_string(point) + " of " + std::to_string(changes.size()) +
                   ", seed " + std::to_string(kSeeds[s]));
      AreaScene scene(shape);
      prepare(scene);
      PowerCutRun cut = run_with_power_cut(scene.args(true), scene.options(), point, kSeeds[s], arm);
      EXPECT_TRUE(cut.run.ended()) << cut.run.result.out << cut.run.result.err;
      if (!cut.run.ended()) return cuts;
      ++cuts;
      expect_next_run_finishes(scene, reference, fallback);
      if (testing::Test::HasFailure()) return cuts;
    }
  }
  return cuts;
}

void nothing(const AreaScene&) {}

// A run ended by the power at the nth change: the run to complete.
Prepare cut_at(int nth, uint64_t seed) {
  return [nth, seed](const AreaScene& scene) {
    ASSERT_TRUE(run_with_power_cut(scene.args(true), scene.options(), nth, seed).run.ended());
    ASSERT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));
  };
}

// A run ended before its fifth rename: the journal's own and three of the
// messages' are made.
void ended_at_fifth_rename(const AreaScene& scene) {
  FaultRun first = run_armed(scene.args(true), scene.options(), "rename 5 before");
  ASSERT_TRUE(first.ended());
  ASSERT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));
}

// The changes of the run on `shape`, up to the journal's own naming and its
// sync, and up to the area's sync: a cut between the two leaves a journal
// and part of its work.
std::pair<int, int> journal_stretch(const SceneShape& shape) {
  AreaScene scene(shape);
  std::vector<Recorded> changes = run_with_power_cut(scene.args(true), scene.options(), 0, 0).changes;
  int named = 0, area_synced = 0;
  for (int n = 1; n <= int(changes.size()); ++n) {
    if (!named && changes[size_t(n - 1)] == Recorded::rename) named = n + 1;  // and its directory synced
    if (changes[size_t(n - 1)] == Recorded::sync_data) area_synced = n;
  }
  return {named, area_synced};
}

TEST(PowerCut, TheNextRunFinishesTheRun) {
  std::printf("%d cuts\n", cut_everywhere(small_area(), nothing));
}

TEST(PowerCut, TheNextRunFinishesTheRunOfAnEchomailArea) {
  std::printf("%d cuts\n", cut_everywhere(small_echomail_area(), nothing));
}

TEST(PowerCut, TheNextRunFinishesTheRunThatRenamesByLinkAndUnlink) {
  std::printf("%d cuts\n", cut_everywhere(small_area(), nothing, true));
}

// The run that completes an interrupted one loses the power in turn: after
// a run ended at a rename, and after runs that lost the power while their
// journal was on the disk, at the middle of its work with nothing unsynced
// kept and with a seeded part of it kept, and right before the area's sync.
enum class Interrupted { at_a_rename, cut_in_the_middle, cut_keeping_part, cut_before_the_area_sync };

class PowerCutAfter : public testing::TestWithParam<Interrupted> {};

TEST_P(PowerCutAfter, TheNextRunFinishesTheCompletion) {
  const SceneShape shape = small_area();
  const auto [named, area_synced] = journal_stretch(shape);
  ASSERT_LT(named + 2, area_synced);
  const int middle = (named + area_synced) / 2;
  Prepare prepare;
  switch (GetParam()) {
    case Interrupted::at_a_rename: prepare = ended_at_fifth_rename; break;
    case Interrupted::cut_in_the_middle: prepare = cut_at(middle, 0); break;
    case Interrupted::cut_keeping_part: prepare = cut_at(middle, 0x5eed0021); break;
    case Interrupted::cut_before_the_area_sync: prepare = cut_at(area_synced - 1, 0x0badf00d); break;
  }
  std::printf("%d cuts\n", cut_everywhere(shape, prepare));
}

INSTANTIATE_TEST_SUITE_P(ARun, PowerCutAfter,
                         testing::Values(Interrupted::at_a_rename, Interrupted::cut_in_the_middle,
                                         Interrupted::cut_keeping_part, Interrupted::cut_before_the_area_sync),
                         [](const testing::TestParamInfo<Interrupted>& how) {
                           switch (how.param) {
                             case Interrupted::at_a_rename: return std::string("EndedAtARename");
                             case Interrupted::cut_in_the_middle: return std::string("CutInTheMiddle");
                             case Interrupted::cut_keeping_part: return std::string("CutKeepingPart");
                             case Interrupted::cut_before_the_area_sync: break;
                           }
                           return std::string("CutBeforeTheAreaSync");
                         });

// Where the area cannot be made durable, the journal stays and the run ends
// with 11, saying why on standard error alone; the next run makes the
// changes again. So for a run and for the run that completes one, the sync
// of a rewritten header failing with either of two errors.
TEST(PowerCut, AnAreaThatCannotBeMadeDurableKeepsTheJournal) {
  const SceneShape shape = small_area();
  const Tree reference = uninterrupted_tree(shape);
  std::string clean_out;
  {
    AreaScene scene(shape);
    clean_out = run_armed(scene.args(), scene.options(), "").result.out;
  }
  for (int error : {EIO, ENOSYS}) {
    for (bool completing : {false, true}) {
      SCOPED_TRACE(std::string(completing ? "completing, " : "") + std::strerror(error));
      AreaScene scene(shape);
      if (completing) ended_at_fifth_rename(scene);
      FaultRun failed = run_armed(scene.args(), scene.options(), "sync_data 1 fail " + std::to_string(error));
      EXPECT_EQ(kExitChangeFailed, failed.result.exit_code) << failed.result.out;
      EXPECT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));
      if (!completing) {
        EXPECT_EQ(clean_out, failed.result.out);
      }
      EXPECT_EQ("kelpie: the area's changes could not be made durable (" + std::string(std::strerror(error)) +
                    "); AREA\\KELPIE.JNL is kept for the next run\n",
                failed.result.err);
      expect_next_run_finishes(scene, reference);
    }
  }
}

// The pointer files are done before the area's sync: the journal that stays
// no longer moves them, so a pointer a user moved before the next run stays
// where the user put it.
TEST(PowerCut, PointersMovedAfterAFailedSyncAreNotMovedBack) {
  AreaScene scene(small_area());
  FaultRun failed = run_armed(scene.args(), scene.options(), "sync_data 1 fail " + std::to_string(EIO));
  ASSERT_EQ(kExitChangeFailed, failed.result.exit_code) << failed.result.out;
  ASSERT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));
  Bytes lastread = read_bytes(scene.area_file("LASTREAD"));
  ASSERT_GE(lastread.size(), 6u);
  ASSERT_GT(get_i16(&lastread[4]), 0);  // a pointer the run moved
  put_i16(&lastread[4], 30000);         // a user moved on meanwhile; no renumbering maps to it
  write_bytes(scene.area_file("LASTREAD"), lastread);
  RunResult next = run_armed(scene.args(), scene.options(), "").result;
  EXPECT_EQ(kExitDone, next.exit_code) << next.out;
  EXPECT_FALSE(file_exists(scene.area_file("KELPIE.JNL")));
  EXPECT_EQ(lastread, read_bytes(scene.area_file("LASTREAD")));
}

}  // namespace
