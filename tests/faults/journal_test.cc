// The run's journal, KELPIE.JNL: what a run that finds one does, what it
// refuses, when the journal's changes and the pointer files reach the disk,
// and a run that cannot rename and leaves the rest to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/kelpie.h"
#include "platform/fault.h"
#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/fault_run.h"

namespace {

const std::string kJournal = "AREA\\KELPIE.JNL";
const std::string kCompleting = "Completing the interrupted run recorded in " + kJournal + "\n";

SceneShape small_area() {
  SceneShape shape;
  shape.highest = 30;
  shape.users = 30;  // two batches
  return shape;
}

Tree uninterrupted_tree() {
  AreaScene scene(small_area());
  EXPECT_EQ(0, run_with_fault(scene.args(true), scene.options(), [] {}).result.exit_code);
  return scene.files();
}

// A run of `scene` ended before its fifth rename: the journal's own and three
// of the messages' are made.
void interrupt(const AreaScene& scene) {
  FaultRun first = run_with_fault(scene.args(true), scene.options(), [] { arm_end(HostCall::rename, 5, EndAt::before); });
  ASSERT_TRUE(first.ended());
  ASSERT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));
}

RunResult run_again(const AreaScene& scene, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = scene.args(true);
  args.insert(args.end(), extra.begin(), extra.end());
  return run_with_fault(args, scene.options(), [] {}).result;
}

TEST(Journal, ARunThatFindsOneFinishesThatRunFirst) {
  const Tree reference = uninterrupted_tree();
  AreaScene scene(small_area());
  interrupt(scene);
  const Tree interrupted = scene.files();

  // A dry run says so and changes nothing.
  RunResult dry = run_again(scene, {"--dry-run"});
  EXPECT_EQ(kExitDone, dry.exit_code);
  EXPECT_NE(std::string::npos, dry.out.find("Would complete the interrupted run recorded in " + kJournal + "\n"))
      << dry.out;
  EXPECT_EQ(std::string::npos, dry.out.find("Checking")) << dry.out;
  EXPECT_EQ("", first_difference(interrupted, scene.files()));

  RunResult r = run_again(scene);
  EXPECT_EQ(kExitDone, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kCompleting + "\nChecking:\n")) << r.out;
  EXPECT_EQ("", first_difference(reference, scene.files()));
}

// Whatever the other run's command line, the recorded run is finished as
// it was recorded; then this run does its own job on what is left.
TEST(Journal, TheRecordedRunIsFinishedWhateverTheCommandLine) {
  const Tree reference = uninterrupted_tree();
  AreaScene scene(small_area());
  interrupt(scene);
  RunResult r =
      run_with_fault({"-Q", "-2", "-F", "-O", "sys", std::to_string(kSceneArea)}, scene.options(), [] {}).result;
  EXPECT_EQ(kExitDone, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kCompleting)) << r.out;
  EXPECT_EQ("", first_difference(reference, scene.files()));
}

TEST(Journal, OneThatDoesNotMatchTheAreaIsKeptAndNothingChanges) {
  const struct {
    const char* what;
    void (*spoil)(const AreaScene& scene);
  } cases[] = {
      {"a message moved away by someone else",
       [](const AreaScene& s) { std::filesystem::rename(s.area_file("401.MSG"), s.area_file("999.MSG")); }},
      {"a message gone", [](const AreaScene& s) { std::filesystem::remove(s.area_file("401.MSG")); }},
      // The last survivor, 401, is still to take the last number.
      {"a file made where a survivor is still to go",
       [](const AreaScene& s) {
         const std::string last = s.area_file(std::to_string(s.originals.size() - s.marked.size()) + ".MSG");
         ASSERT_FALSE(file_exists(last));
         write_text(last, "made by someone else");
       }},
      {"a byte changed",
       [](const AreaScene& s) {
         Bytes b = read_bytes(s.area_file("KELPIE.JNL"));
         b[b.size() / 2] ^= 0x40;
         write_bytes(s.area_file("KELPIE.JNL"), b);
       }},
      {"cut short",
       [](const AreaScene& s) {
         Bytes b = read_bytes(s.area_file("KELPIE.JNL"));
         b.pop_back();
         write_bytes(s.area_file("KELPIE.JNL"), b);
       }},
      {"another version",
       [](const AreaScene& s) {
         Bytes b = read_bytes(s.area_file("KELPIE.JNL"));
         b[8] = 2;
         write_bytes(s.area_file("KELPIE.JNL"), b);
       }},
      {"empty", [](const AreaScene& s) { write_bytes(s.area_file("KELPIE.JNL"), {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AreaScene scene(small_area());
    interrupt(scene);
    c.spoil(scene);
    const Tree before = scene.files();
    RunResult r = run_again(scene);
    EXPECT_EQ(kExitJournalMismatch, r.exit_code) << r.out;
    const std::string line = "Journal " + kJournal + " does not match the area; nothing changed\n";
    ASSERT_GE(r.out.size(), line.size());
    EXPECT_EQ(line, r.out.substr(r.out.size() - line.size())) << r.out;
    EXPECT_EQ("", first_difference(before, scene.files()));
  }
}

// A journal that cannot be written stops the run before its first change.
TEST(Journal, OneThatCannotBeWrittenRefusesRenumbering) {
  const struct {
    const char* what;
    HostCall call;
  } cases[] = {{"made", HostCall::create}, {"written", HostCall::write}, {"synced", HostCall::sync},
               {"named", HostCall::rename}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AreaScene scene(small_area());
    const Tree before = scene.files();
    HostCall call = c.call;
    // The index's control block is written back first.
    int nth = call == HostCall::write ? 2 : 1;
    FaultRun r = run_with_fault(scene.args(true), scene.options(), [call, nth] { arm_fault(call, nth, ENOSPC); });
    EXPECT_EQ(kExitRenumberRefused, r.result.exit_code) << r.result.out;
    EXPECT_NE(std::string::npos, r.result.out.find("Renumbering skipped: " + kJournal + " can't be written\n"))
        << r.result.out;
    EXPECT_EQ("", first_difference(before, scene.files()));
  }
}

TEST(Journal, OneLeftHalfWrittenIsDeleted) {
  const Tree reference = uninterrupted_tree();
  AreaScene scene(small_area());
  write_text(scene.area_file("KELPIE.JNT"), "KELPIEJN, cut short");
  RunResult r = run_again(scene);
  EXPECT_EQ(kExitDone, r.exit_code) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Completing")) << r.out;
  EXPECT_EQ("", first_difference(reference, scene.files()));
}

// A run ended while it completes another leaves the journal, and the run
// after it completes both: the second run is ended at every change it makes.
TEST(Journal, CompletingIsItselfRestartable) {
  const Tree reference = uninterrupted_tree();
  const int stride = sweep_stride(4);
  for (HostCall call : {HostCall::remove, HostCall::rename, HostCall::write, HostCall::create, HostCall::sync}) {
    const Sweep sweep = Sweep("call " + std::to_string(int(call)), 200).every(stride).stop_at_failure();
    sweep_faults(sweep, [&](int nth, bool& struck) {
      AreaScene scene(small_area());
      interrupt(scene);
      FaultRun second = run_with_fault(scene.args(true), scene.options(), [&] { arm_end(call, nth, EndAt::before); });
      struck = second.ended();
      RunResult third = run_again(scene);
      EXPECT_EQ(kExitDone, third.exit_code) << third.out;
      EXPECT_EQ("", first_difference(reference, scene.files()));
    });
  }
}

// A rename that cannot be made ends renumbering there: the pointer files
// stay as they were, the run ends with 11, and its journal stays, so each
// later run tries again, and while the failure lasts ends with 11 too.
TEST(Journal, ARenameThatCannotBeMadeLeavesTheRestToTheNextRun) {
  const Tree reference = uninterrupted_tree();
  AreaScene scene(small_area());
  // The first rename puts the journal in place; the messages' fail.
  auto failing = [] { arm_fault(HostCall::rename, 2, EIO, true); };
  FaultRun first = run_with_fault(scene.args(true), scene.options(), failing);
  EXPECT_EQ(kExitChangeFailed, first.result.exit_code) << first.result.out;
  EXPECT_NE(std::string::npos, first.result.out.find("Could not rename AREA\\")) << first.result.out;
  EXPECT_EQ(scene.lastread, read_bytes(scene.area_file("LASTREAD")));
  EXPECT_EQ(scene.users, read_bytes(scene.root_file("USER.DAT")));
  EXPECT_EQ(scene.lread, read_bytes(scene.area_file("LREAD.DAT")));
  EXPECT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));

  FaultRun again = run_with_fault(scene.args(true), scene.options(), [] { arm_fault(HostCall::rename, 1, EIO, true); });
  EXPECT_EQ(kExitChangeFailed, again.result.exit_code) << again.result.out;
  EXPECT_NE(std::string::npos, again.result.out.find(kCompleting + "Could not rename AREA\\")) << again.result.out;
  EXPECT_EQ(std::string::npos, again.result.out.find("Checking")) << again.result.out;
  EXPECT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));

  RunResult fixed = run_again(scene);
  EXPECT_EQ(kExitDone, fixed.exit_code) << fixed.out;
  EXPECT_EQ("", first_difference(reference, scene.files()));
}

// A run whose header rewrite failed keeps its journal, but its pointer
// files were all written: the run that redoes the header leaves the
// pointers as the users have moved them since.
TEST(Journal, PointersMovedAfterAFailedRunAreNotMovedBack) {
  const Tree reference = uninterrupted_tree();
  AreaScene scene(small_area());
  // The writes: the index's control block at its close, the journal, then
  // the first header.
  FaultRun first = run_with_fault(scene.args(true), scene.options(), [] { arm_fault(HostCall::write, 3, EIO); });
  EXPECT_EQ(kExitChangeFailed, first.result.exit_code) << first.result.out;
  EXPECT_TRUE(file_exists(scene.area_file("KELPIE.JNL")));
  EXPECT_EQ(reference.at("AREA/LASTREAD"), read_bytes(scene.area_file("LASTREAD")));
  EXPECT_EQ(reference.at("USER.DAT"), read_bytes(scene.root_file("USER.DAT")));

  Bytes lastread = read_bytes(scene.area_file("LASTREAD"));
  lastread[4] = 3;  // a user reads on
  write_bytes(scene.area_file("LASTREAD"), lastread);
  RunResult r = run_again(scene);
  EXPECT_EQ(kExitDone, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kCompleting)) << r.out;
  Tree expected = reference;
  expected["AREA/LASTREAD"] = lastread;
  EXPECT_EQ("", first_difference(expected, scene.files()));
}

// What is on disk at each sync of a run, in order: the journal whole before
// it is named and before the first change; each pointer file written before
// the next is touched; the new LREAD.DAT before LREAD.OLD goes; every name
// and pointer file before the journal goes; and the journal's deletion last.
TEST(Journal, EachSyncComesAtItsCommitPoint) {
  const Tree reference = uninterrupted_tree();
  struct State {
    bool temp, journal, lread_old;
    bool messages_done, lastread_done, users_done, lread_done;
    bool operator==(const State& o) const {
      return temp == o.temp && journal == o.journal && lread_old == o.lread_old && messages_done == o.messages_done &&
             lastread_done == o.lastread_done && users_done == o.users_done && lread_done == o.lread_done;
    }
  };
  const State expected[] = {
      // temp  journal  LREAD.OLD  messages  LASTREAD  USER.DAT  LREAD.DAT
      {true, false, false, false, false, false, false},  // the journal's bytes
      {false, true, false, false, false, false, false},  // its name
      {false, true, false, true, true, false, false},    // LASTREAD
      {false, true, false, true, true, true, false},     // USER.DAT
      {false, true, true, true, true, true, true},       // the new LREAD.DAT
      {false, true, false, true, true, true, true},      // the names, LREAD.OLD gone
      {false, false, false, true, true, true, true},     // the journal gone
  };
  const int syncs = int(std::size(expected));
  int points = sweep_faults(Sweep("sync", syncs + 1), [&](int nth, bool& struck) {
    AreaScene scene(small_area());
    FaultRun run = run_with_fault(scene.args(true), scene.options(), [nth] { arm_end(HostCall::sync, nth, EndAt::before); });
    struck = run.ended();
    if (!struck) return;
    ASSERT_LE(nth, syncs);
    Tree now = scene.files();
    auto same = [&](const std::string& name) { return now.count(name) && now.at(name) == reference.at(name); };
    bool messages = true;
    for (const auto& [name, bytes] : reference)
      if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG") messages = messages && same(name);
    State state{now.count("AREA/KELPIE.JNT") != 0, now.count("AREA/KELPIE.JNL") != 0,
                now.count("AREA/LREAD.OLD") != 0,  messages,
                same("AREA/LASTREAD"),             same("USER.DAT"),
                same("AREA/LREAD.DAT")};
    EXPECT_TRUE(expected[nth - 1] == state)
        << "temp " << state.temp << " journal " << state.journal << " LREAD.OLD " << state.lread_old << " messages "
        << state.messages_done << " LASTREAD " << state.lastread_done << " USER.DAT " << state.users_done
        << " LREAD.DAT " << state.lread_done;
  });
  EXPECT_EQ(syncs, points);
}

}  // namespace

namespace {

// The run that completes an interrupted one logs what it completed, and
// says that it did: the interrupted run wrote no line.
TEST(Journal, TheCompletingRunLogsWhatItCompleted) {
  TempDir logs;
  const std::string clean_log = logs / "clean.log", completing_log = logs / "completing.log";
  AreaScene clean(small_area());
  std::vector<std::string> args = clean.args(true);
  args.insert(args.end(), {"--log", clean_log});
  ASSERT_EQ(0, run_with_fault(args, clean.options(), [] {}).result.exit_code);
  const int renamed = std::stoi(log_field(clean_log, "renamed"));
  ASSERT_GT(renamed, 3);
  EXPECT_EQ("(none)", log_field(clean_log, "completed"));

  AreaScene scene(small_area());
  interrupt(scene);  // every deletion and three renames made
  RunResult r = run_again(scene, {"--log", completing_log});
  EXPECT_EQ(kExitDone, r.exit_code) << r.out;
  EXPECT_EQ("yes", log_field(completing_log, "completed"));
  EXPECT_EQ("0", log_field(completing_log, "deleted"));
  EXPECT_EQ(std::to_string(renamed - 3), log_field(completing_log, "renamed"));
  EXPECT_EQ(log_field(clean_log, "LASTREAD"), log_field(completing_log, "LASTREAD"));
  EXPECT_EQ("done", log_field(completing_log, "result"));
}

}  // namespace
