// Each call of each row of the fault table fails in turn (n = 1, 2, ...
// until no fault strikes), over an area that goes through each file-changing step: deletion,
// renaming and its fallback, header rewrites (1.MSG of an echomail area
// too), LASTREAD, the USER.DAT batches and the LREAD.DAT rebuild; and the
// KELPIE.DAT write of -W. The rows that change no file are also ended at,
// before and after each call, and the link and unlink of the rename's
// fallback are reached on a host that refuses RENAME_NOREPLACE. After each run no message may be lost or doubled,
// every pointer file must be whole with each pointer (and each reply word)
// old or remapped, what was printed beyond an unfaulted run's lines must be
// failure lines, and a pointer file left unlike the unfaulted run's must
// have been reported.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <functional>
#include <set>
#include <sstream>

#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/faults/suite.h"
#include "tests/support/area_scene.h"
#include "tests/support/fault_run.h"

namespace {

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_failure_line(const std::string& line) {
  const std::string path = AreaScene::message_path();
  for (const std::string& start :
       {"Can't open " + path, "Can't read " + path, "Can't write " + path, "Could not rename " + path,
        "Can't rename " + path, "Can't read directory " + path,
        "Can't delete " + path, std::string("Renumbering skipped: ")})
    if (line.rfind(start, 0) == 0) return true;
  return line == "Error writing USER.DAT!!" || line == "Error reading USER.DAT!!" ||
         line == "Couldn't find USER.DAT!!" || line.empty();
}

// A line with its numbers blotted out: a fault in the scan changes the
// counts and the mappings that progress lines show, not their shape.
std::string shape_of(const std::string& line) {
  std::string shape;
  for (char c : line) {
    bool digit = c >= '0' && c <= '9';
    if (!digit) shape += c;
    else if (shape.empty() || shape.back() != '#') shape += '#';
  }
  return shape;
}

// Every failure line the sweeps have met, with message numbers blotted out.
std::set<std::string> failures_seen;

struct Outcome {
  RunResult result;
  AreaContents area;
  PointerFiles pointers;
};

// An unfaulted run on a fresh scene: what every faulted run is held to.
Outcome run_clean(const SceneShape& shape) {
  AreaScene scene(shape);
  FaultRun run = run_with_fault(scene.args(), scene.options(), [] {});
  EXPECT_EQ(0, run.fired);
  Outcome o{run.result, read_area(scene), read_pointer_files(scene)};
  expect_no_message_lost(scene, o.area);
  return o;
}

// Where the messages are: name -> body. Runs that leave the same layout
// worked from the same table, whatever their reply words.
std::map<std::string, Bytes> message_files(const AreaContents& area) {
  std::map<std::string, Bytes> files;
  for (const auto& [name, bytes] : area.by_name)
    if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG" && bytes.size() >= 190)
      files[name] = Bytes(bytes.begin() + 190, bytes.end());
  return files;
}

// Arms the nth fault of one sweep.
using Arm = std::function<void(int nth)>;

// `always`: faults armed to strike in every round; the sweep ends with the
// first round in which no other fault strikes.
void sweep(const std::string& what, const SceneShape& shape, const Arm& arm, int always = 0) {
  Outcome clean = run_clean(shape);
  ASSERT_EQ(0, clean.result.exit_code) << clean.result.out;
  std::vector<std::string> clean_lines = lines_of(clean.result.out);
  std::set<std::string> known(clean_lines.begin(), clean_lines.end());
  std::set<std::string> known_shapes;
  for (const std::string& line : clean_lines) known_shapes.insert(shape_of(line));

  // The sanitizer build takes every sixth fault.
  const int stride = sweep_stride(6);
  sweep_faults(Sweep(what, 400).every(stride), [&](int nth, bool& struck) {
    AreaScene scene(shape);
    FaultRun run = run_with_fault(scene.args(), scene.options(), [&] { arm(nth); });
    AreaContents area = read_area(scene);
    PointerFiles pointers = read_pointer_files(scene);
    const std::string& out = run.result.out;
    expect_no_message_lost(scene, area);
    struck = run.fired > always;
    if (!struck) {
      // The sweep is over: the run went as an unfaulted one.
      if (always == 0) {
        EXPECT_EQ(clean.result.out, out);
        EXPECT_EQ(clean.area.by_name, area.by_name);
      }
      return;
    }
    if (run.result.exit_code == 3 || run.result.exit_code == 5) {
      // The area lookup or the directory's reading failed: nothing may have
      // been touched.
      EXPECT_EQ(scene.originals.size(), message_files(area).size());
      EXPECT_EQ(scene.lastread, pointers.lastread);
      EXPECT_EQ(scene.users, pointers.users);
      EXPECT_EQ(scene.lread, pointers.lread);
      return;
    }
    EXPECT_TRUE(run.result.exit_code == 0 || run.result.exit_code == 9 || run.result.exit_code == 11)
        << run.result.exit_code << "\n" << out;
    // A fault in the scan changes the table, and with it every mapping; the
    // pointers can then only be checked for being whole.
    bool same_table = message_files(area) == message_files(clean.area);
    for (const std::string& line : lines_of(out)) {
      EXPECT_TRUE(known.count(line) || is_failure_line(line) || (!same_table && known_shapes.count(shape_of(line))))
          << "unexpected line: " << line;
      if (!known.count(line) && is_failure_line(line) && !line.empty()) failures_seen.insert(shape_of(line));
      // A run that went on past a failure it reported does not end as a
      // good one.
      if (!known.count(line) && is_failure_line(line) && !line.empty()) {
        EXPECT_NE(0, run.result.exit_code) << line;
      }
    }
    expect_pointer_files_sound(scene, pointers, same_table ? &clean.pointers : nullptr);
    // From the same table, each reply word is as it was or as relinked.
    for (const auto& [name, bytes] : same_table ? area.by_name : std::map<std::string, Bytes>{}) {
      if (name.size() < 5 || name.substr(name.size() - 4) != ".MSG") continue;
      const Bytes& relinked = clean.area.by_name.at(name);
      const Bytes& original = scene.originals.at(std::string(bytes.begin() + 190, bytes.end()));
      for (int at : {184, 188}) {
        bool kept = bytes[at] == original[at] && bytes[at + 1] == original[at + 1];
        bool moved = bytes[at] == relinked[at] && bytes[at + 1] == relinked[at + 1];
        EXPECT_TRUE(kept || moved) << name << ": reply word at " << at << " half written";
      }
    }
    // From the same table, a pointer file unlike an unfaulted run's must
    // have been reported.
    if (same_table && run.result.exit_code != 9) {
      if (pointers.lastread != clean.pointers.lastread) {
        EXPECT_NE(std::string::npos, out.find("LASTREAD\n")) << "LASTREAD left unmapped in silence\n" << out;
      }
      if (pointers.users != clean.pointers.users) {
        EXPECT_NE(std::string::npos, out.find("USER.DAT!!")) << "USER.DAT left unmapped in silence\n" << out;
      }
      if (pointers.lread != clean.pointers.lread) {
        EXPECT_NE(std::string::npos, out.find("LREAD.DAT\n")) << "LREAD.DAT left unrebuilt in silence\n" << out;
      }
    }
  });
}

struct Row {
  HostCall call;
  const char* name;
};
const Row kRows[] = {
    {HostCall::open, "open"},         {HostCall::create, "create"},
    {HostCall::read, "read"},         {HostCall::write, "write"},
    {HostCall::seek, "seek"},         {HostCall::close, "close"},
    {HostCall::remove, "remove"},     {HostCall::rename, "rename"},
    {HostCall::search, "search"},     {HostCall::sync, "sync"},
    {HostCall::stat, "stat"},         {HostCall::fstat, "fstat"},
    {HostCall::lstat, "lstat"},       {HostCall::open_directory, "open_directory"},
    {HostCall::read_directory, "read_directory"}, {HostCall::list_read, "list_read"},
    {HostCall::close_directory, "close_directory"}, {HostCall::link, "link"},
    {HostCall::unlink, "unlink"},     {HostCall::getcwd, "getcwd"},
    {HostCall::lock, "lock"},         {HostCall::probe, "probe"},
    {HostCall::sync_file_system, "sync_file_system"},
    {HostCall::write_back, "write_back"}, {HostCall::sync_data, "sync_data"},
    {HostCall::make_directory, "make_directory"}, {HostCall::file_system_space, "file_system_space"},
};
static_assert(sizeof kRows / sizeof kRows[0] == size_t(HostCall::count), "a row of the fault table is not swept");

// The rows at which the interruption runs do not end a run already: those
// that look and change nothing, and the fallback's.
const HostCall kLookingRows[] = {HostCall::open,     HostCall::read,           HostCall::seek,
                                 HostCall::close,    HostCall::search,         HostCall::sync,
                                 HostCall::stat,     HostCall::fstat,          HostCall::lstat,
                                 HostCall::open_directory, HostCall::read_directory, HostCall::list_read,
                                 HostCall::close_directory, HostCall::getcwd, HostCall::lock,
                                 HostCall::probe,    HostCall::write_back,     HostCall::sync_data};

const char* row_name(HostCall call) {
  for (const Row& row : kRows)
    if (row.call == call) return row.name;
  return "?";
}

void drop_old_names_of_linked(const AreaScene& scene) {
  std::map<ino_t, int> lowest;  // inode -> lowest message number under it
  std::vector<std::pair<ino_t, int>> names;
  for (const std::string& name : list_dir(scene.area_file(""))) {
    struct stat st;
    if (name.size() < 5 || name.substr(name.size() - 4) != ".MSG" || ::stat(scene.area_file(name).c_str(), &st) != 0 ||
        st.st_nlink < 2)
      continue;
    int number = std::atoi(name.c_str());
    names.push_back({st.st_ino, number});
    auto& low = lowest.emplace(st.st_ino, number).first->second;
    low = std::min(low, number);
  }
  for (const auto& [inode, number] : names)
    if (number != lowest[inode]) std::remove(scene.area_file(std::to_string(number) + ".MSG").c_str());
}

// The run ended before or after the nth call of `call`: no message lost or
// doubled, no pointer file torn or gone.
void end_everywhere(const std::string& what, const SceneShape& shape, HostCall call, bool refused) {
  for (EndAt when : {EndAt::before, EndAt::after}) {
    const std::string how = what + ", ended " + (when == EndAt::before ? "before " : "after ") + row_name(call);
    PointerFiles reference;
    {
      AreaScene scene(shape);
      FaultRun clean = run_with_fault(scene.args(), scene.options(), [refused] {
        if (refused) refuse_rename_noreplace();
      });
      ASSERT_EQ(0, clean.result.exit_code) << clean.result.out;
      reference = read_pointer_files(scene);
    }
    sweep_faults(Sweep(how, 2000).every(sweep_stride(6)), [&](int nth, bool& struck) {
      AreaScene scene(shape);
      FaultRun run = run_with_fault(scene.args(), scene.options(), [&] {
        if (refused) refuse_rename_noreplace();
        arm_end(call, nth, when);
      });
      // Ended between the fallback's link and its unlink, a message stands
      // under its old and its new name, one file: the old name is dropped,
      // as the next run does.
      if (refused) drop_old_names_of_linked(scene);
      expect_no_message_lost(scene, read_area(scene));
      struck = run.ended();
      if (struck) expect_pointer_files_sound(scene, read_pointer_files(scene), &reference, false);
    });
  }
}

// The sweeps of one area, in three parts that run as cases of their own.
enum class SweepPart { failing_rows, short_transfers, ended_runs };

void sweep_every_call(const std::string& what, const SceneShape& shape, SweepPart part) {
  if (part == SweepPart::failing_rows) {
    for (const Row& row : kRows) {
      HostCall call = row.call;
      sweep(what + ", failing " + row.name, shape, [call](int nth) { arm_fault(call, nth, EIO); });
    }
  }
  if (part == SweepPart::short_transfers) {
    // 3343 cuts the USER.DAT batch inside the pointer of its fourth record,
    // one that both bytes of change; 185 cuts a header inside its reply to.
    for (long limit : {1L, 5L, 100L, 185L, 3L * 1024 + 256 + 2 * kSceneArea + 1}) {
      sweep(what + ", short reads of " + std::to_string(limit), shape,
            [limit](int nth) { arm_short_transfer(HostCall::read, nth, limit); });
      sweep(what + ", short writes of " + std::to_string(limit), shape,
            [limit](int nth) { arm_short_transfer(HostCall::write, nth, limit); });
    }
  }
  if (part == SweepPart::ended_runs) {
    for (HostCall call : kLookingRows) end_everywhere(what, shape, call, false);
  }
}

class StepFaultsOf : public testing::TestWithParam<SweepPart> {};

TEST_P(StepFaultsOf, AnOrdinaryArea) {
  failures_seen.clear();
  sweep_every_call("ordinary", SceneShape{}, GetParam());
  // The failing rows alone reach the failure of every step that reports one
  // (when they take every fault).
  if (kCheckedSuite || GetParam() != SweepPart::failing_rows) return;
  for (const char* line :
       {"Can't open AREA\\#.MSG", "Can't write AREA\\#.MSG", "Can't open AREA\\LASTREAD",
        "Can't read AREA\\LASTREAD", "Can't write AREA\\LASTREAD", "Couldn't find USER.DAT!!",
        "Error reading USER.DAT!!", "Error writing USER.DAT!!", "Can't rename AREA\\LREAD.DAT",
        "Can't write AREA\\LREAD.DAT", "Could not rename AREA\\#.MSG to AREA\\#.MSG",
        "Renumbering skipped: unreadable message # is in the way"})
    EXPECT_EQ(1u, failures_seen.count(line)) << line;
}

TEST_P(StepFaultsOf, AnEchomailArea) {
  SceneShape shape;
  shape.echomail = true;
  sweep_every_call("echomail", shape, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Parts, StepFaultsOf,
                         testing::Values(SweepPart::failing_rows, SweepPart::short_transfers, SweepPart::ended_runs),
                         [](const testing::TestParamInfo<SweepPart>& part) {
                           switch (part.param) {
                             case SweepPart::failing_rows: return std::string("failing_rows");
                             case SweepPart::short_transfers: return std::string("short_transfers");
                             case SweepPart::ended_runs: break;
                           }
                           return std::string("ended_runs");
                         });

TEST(StepFaults, AnAreaWithoutLread) {
  SceneShape shape;
  shape.lread = false;
  for (HostCall call : {HostCall::create, HostCall::write, HostCall::close})
    sweep("no LREAD.DAT", shape, [call](int nth) { arm_fault(call, nth, EIO); });
}

// The rename fallback: marked messages whose deletion failed stand at the
// names the survivors move to; the fallback clears them, or, when that
// fails too, the survivor stays where it is.
TEST(StepFaults, TheRenameFallback) {
  SceneShape shape;
  // On a host without RENAME_NOREPLACE every rename is a link and an unlink.
  for (HostCall call : {HostCall::link, HostCall::unlink}) {
    sweep(std::string("no RENAME_NOREPLACE, failing ") + row_name(call), shape, [call](int nth) {
      refuse_rename_noreplace();
      arm_fault(call, nth, EIO);
    });
    end_everywhere("no RENAME_NOREPLACE", shape, call, true);
  }
  sweep("every deletion failing from the nth", shape,
        [](int nth) { arm_fault(HostCall::remove, nth, EACCES, true); });
  sweep("first deletion failing, nth rename failing", shape, [](int nth) {
    arm_fault(HostCall::remove, 1, EACCES);
    arm_fault(HostCall::rename, nth, EIO);
  }, 1);
}

}  // namespace

namespace {

// KELPIE.DAT under -W, made new (256 copies of the record) or rewritten in
// place at the area's record. Whatever fails, every other area's record is
// kept, a file left unlike an unfaulted run's was reported, and no partial
// new file is left behind.
void sweep_parameter_write(bool existing, HostCall call, long short_limit) {
  const std::string path = "sys\\KELPIE.DAT";
  const std::vector<std::string> args = {"-W", "-D30", "-K", "-O", "sys", "7"};
  auto fixture = [existing](const TempDir& dir, Bytes* before) {
    make_dir(dir / "sys");
    Bytes record(512, 0);
    put_i16(&record[4], 0);
    const std::string area = "AREA";
    std::copy(area.begin(), area.end(), record.begin() + 386);
    write_bytes(dir / "sys/SYSTEM07.DAT", record);
    before->clear();
    if (existing) {
      for (int k = 0; k < 2560; ++k) before->push_back(uint8_t(k * 7));
      write_bytes(dir / "sys/KELPIE.DAT", *before);
    }
  };
  RunResult clean;
  Bytes clean_file;
  {
    TempDir dir;
    Bytes before;
    fixture(dir, &before);
    RunOptions o;
    o.cwd = dir.path();
    clean = run_with_fault(args, o, [] {}).result;
    ASSERT_EQ(4, clean.exit_code);
    clean_file = read_bytes(dir / "sys/KELPIE.DAT");
  }
  std::vector<std::string> clean_lines = lines_of(clean.out);
  std::set<std::string> known(clean_lines.begin(), clean_lines.end());
  // A new file takes 256 writes of the same record; the sweep takes the
  // first few, a few on the way and every one from the 252nd.
  const int stride = sweep_stride(3);
  const Sweep sweep = Sweep(std::string(existing ? "existing" : "new") + " KELPIE.DAT, call " +
                                std::to_string(int(call)) + (short_limit >= 0 ? " short" : ""),
                            600)
                          .stepping([stride](int nth) {
                            return nth < 4 || nth >= 252 ? nth + stride : std::min(nth + 31, 252);
                          });
  sweep_faults(sweep, [&](int nth, bool& struck) {
    TempDir dir;
    Bytes before;
    fixture(dir, &before);
    RunOptions o;
    o.cwd = dir.path();
    FaultRun run = run_with_fault(args, o, [&] {
      if (short_limit >= 0) {
        arm_short_transfer(call, nth, short_limit);
      } else {
        arm_fault(call, nth, EIO);
      }
    });
    std::string file = dir / "sys/KELPIE.DAT";
    bool exists = file_exists(file);
    Bytes now = exists ? read_bytes(file) : Bytes();
    struck = run.fired != 0;
    if (!struck) {
      EXPECT_EQ(clean.out, run.result.out);
      EXPECT_EQ(clean_file, now);
      return;
    }
    if (run.result.exit_code == 3) {  // the area record could not be read
      EXPECT_EQ(existing, exists);
      EXPECT_EQ(before, now);
      return;
    }
    EXPECT_EQ(4, run.result.exit_code);
    bool reported = false;
    for (const std::string& line : lines_of(run.result.out)) {
      if (known.count(line)) continue;
      bool failure = line == "Couldn't create " + path + "!!" || line == "Error initializing " + path + "!!" ||
                     line == "Couldn't open " + path + "!!" || line == "Error writing " + path + "!!";
      EXPECT_TRUE(failure) << "unexpected line: " << line;
      reported = reported || failure;
    }
    if (existing) {
      ASSERT_TRUE(exists);
      ASSERT_EQ(before.size(), now.size());
      // Area 7's record is bytes 70 to 79.
      for (size_t at = 0; at < now.size(); ++at) {
        if (at >= 70 && at < 80) continue;
        ASSERT_EQ(before[at], now[at]) << "byte " << at;
      }
    } else {
      // A new file is whole or not there at all.
      EXPECT_TRUE(!exists || now == clean_file) << now.size() << " bytes";
    }
    if (now != clean_file) {
      EXPECT_TRUE(reported) << "a failed write passed in silence\n" << run.result.out;
    }
  });
}

TEST(StepFaults, TheParameterFileWrite) {
  for (bool existing : {false, true}) {
    for (HostCall call : {HostCall::open, HostCall::create, HostCall::read, HostCall::write, HostCall::seek,
                          HostCall::close})
      sweep_parameter_write(existing, call, -1);
    for (long limit : {0L, 5L}) sweep_parameter_write(existing, HostCall::write, limit);
  }
}

}  // namespace
