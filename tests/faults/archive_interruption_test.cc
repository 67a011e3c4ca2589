// --archive DIR under interruptions: a run that keeps what it deletes is
// ended before and after each call that changes a file (each unlink, rename
// and link, each creation, write and sync, each directory made), with its
// writes torn, and with its renames made by a link and an unlink; the next
// run, the same command, must then leave exactly the area and the archive
// that the uninterrupted run leaves. So every message is once in the area or
// once in the archive, never in both and never twice, and no name in the
// archive is taken twice for one file (12.MSG beside a 12-1.MSG of its own).
// The archive lies in the scene's tree (one file system: hard links) or on
// another file system (copies), and the run renumbers or only deletes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

constexpr int kHeader = 190;

SceneShape shape() {
  SceneShape s;
  s.highest = 45;
  s.hole_every = 7;
  s.sent_every = 4;
  s.lastread_words = 12;
  s.users = 26;
  s.lread_records = 10;
  return s;
}

// A writable directory on another file system than the temp directory's,
// or "" when there is none.
std::string other_file_system() {
  struct stat here, there;
  const char* tmp = std::getenv("TMPDIR");
  if (::stat(tmp && *tmp ? tmp : "/tmp", &here) != 0) return "";
  for (const char* dir : {"/dev/shm", "/var/tmp", "/tmp"})
    if (::stat(dir, &there) == 0 && there.st_dev != here.st_dev && ::access(dir, W_OK) == 0) return dir;
  return "";
}

// Where the archive lies: in the scene's tree, or in a directory of its own
// on another file system.
enum class Place { same_file_system, other_file_system };

// One scene and its archive.
struct ArchiveScene {
  explicit ArchiveScene(Place place) : scene(shape()) {
    if (place == Place::same_file_system) {
      archive = scene.root_file("arch");
      return;
    }
    std::string pattern = other_file_system() + "/kelpie-archive-XXXXXX";
    if (::mkdtemp(&pattern[0])) elsewhere = pattern;
    archive = elsewhere + "/arch";
  }
  ~ArchiveScene() {
    std::error_code ignored;
    if (!elsewhere.empty()) std::filesystem::remove_all(elsewhere, ignored);
  }
  std::vector<std::string> args(bool renumber) const {
    std::vector<std::string> a = scene.args(true);
    if (!renumber) a.erase(std::find(a.begin(), a.end(), "-R"));
    a.insert(a.begin(), {"--archive", archive});
    return a;
  }
  // The scene's tree and the archive, with the day left out of the names.
  Tree files() const {
    Tree tree = scene.files();
    if (!elsewhere.empty())
      for (const auto& [name, bytes] : files_under(archive)) tree["arch/" + name] = bytes;
    Tree undated;
    for (const auto& [name, bytes] : tree) {
      std::string key = name;
      if (key.rfind("arch/", 0) == 0) {
        const size_t day = key.find('/', key.find('/', 5) + 1);
        key = "arch/" + key.substr(5, key.find('/', 5) - 5) + key.substr(day);
      }
      undated[key] = bytes;
    }
    return undated;
  }

  AreaScene scene;
  std::string elsewhere;
  std::string archive;
};


// Every message of the scene is in the area or in the archive exactly once
// (by its text, the header aside); the marked ones in the archive, as they
// were, byte for byte.
void expect_each_message_once(const ArchiveScene& s, const Tree& tree) {
  std::map<std::string, int> seen;
  for (const auto& [name, bytes] : tree) {
    const bool archived = name.rfind("arch/", 0) == 0;
    if (!archived && name.rfind("AREA/", 0) != 0) continue;
    if (bytes.size() <= size_t(kHeader) || name.find(".MSG") == std::string::npos) continue;
    const std::string body(bytes.begin() + kHeader, bytes.end());
    ++seen[body];
    if (archived) {
      EXPECT_EQ(1u, s.scene.marked.count(body)) << name << " kept but not deleted";
      EXPECT_EQ(s.scene.originals.at(body), bytes) << name << " not kept byte for byte";
    }
  }
  for (const auto& [body, bytes] : s.scene.originals) EXPECT_EQ(1, seen[body]) << body;
}

struct Variant {
  Place place;
  bool renumber;
};

Tree uninterrupted_tree(const Variant& v) {
  ArchiveScene s(v.place);
  FaultRun clean = run_with_fault(s.args(v.renumber), s.scene.options(), [] {});
  EXPECT_EQ(0, clean.result.exit_code) << clean.result.out << clean.result.err;
  const Tree tree = s.files();
  expect_each_message_once(s, tree);
  EXPECT_EQ(0u, tree.count("AREA/KELPIE.JNL"));
  return tree;
}

struct Point {
  const char* name;
  HostCall call;
  enum { before, after, torn } when;
  long limit;
  bool fallback;  // every rename by a link and an unlink
};
void PrintTo(const Point& point, std::ostream* out) { *out << point.name; }

void arm_point(const Point& point, int nth) {
  if (point.fallback) refuse_rename_noreplace();
  if (point.when == Point::torn) {
    arm_torn_write(nth, point.limit);
  } else {
    arm_end(point.call, nth, point.when == Point::before ? EndAt::before : EndAt::after);
  }
}

void interrupt_everywhere(const Variant& v, const Point& point) {
  const Tree reference = uninterrupted_tree(v);
  if (testing::Test::HasFailure()) return;
  const int points = sweep_faults(Sweep(point.name, 3000).every(sweep_stride(7)).stop_at_failure(), [&](int nth, bool& struck) {
    ArchiveScene s(v.place);
    FaultRun first = run_with_fault(s.args(v.renumber), s.scene.options(), [&] { arm_point(point, nth); });
    struck = first.ended();
    if (!struck) {
      EXPECT_EQ(0, first.result.exit_code) << first.result.out << first.result.err;
      EXPECT_EQ("", first_difference(reference, s.files()));
      return;
    }
    FaultRun second = run_with_fault(s.args(v.renumber), s.scene.options(), [] {});
    EXPECT_EQ(0, second.result.exit_code) << second.result.out << second.result.err;
    EXPECT_EQ("", first_difference(reference, s.files())) << second.result.out;
  });
  std::printf("%s: %d points\n", point.name, points);
}

std::vector<Point> every_point() {
  const struct {
    const char* name;
    HostCall call;
  } calls[] = {
      {"remove", HostCall::remove}, {"rename", HostCall::rename}, {"link", HostCall::link},
      {"create", HostCall::create}, {"write", HostCall::write},   {"sync", HostCall::sync},
      {"make_directory", HostCall::make_directory},
  };
  static std::deque<std::string> names;  // the points keep pointers into it
  std::vector<Point> points;
  for (const auto& c : calls) {
    names.push_back(std::string("before_") + c.name);
    points.push_back({names.back().c_str(), c.call, Point::before, 0, false});
    names.push_back(std::string("after_") + c.name);
    points.push_back({names.back().c_str(), c.call, Point::after, 0, false});
  }
  points.push_back({"torn_at_100", HostCall::write, Point::torn, 100, false});
  points.push_back({"before_fallback_link", HostCall::link, Point::before, 0, true});
  points.push_back({"after_fallback_link", HostCall::link, Point::after, 0, true});
  points.push_back({"before_fallback_unlink", HostCall::unlink, Point::before, 0, true});
  points.push_back({"after_fallback_unlink", HostCall::unlink, Point::after, 0, true});
  return points;
}

class ArchiveInterruption : public testing::TestWithParam<Point> {};

TEST_P(ArchiveInterruption, TheNextRunFinishesARenumberingRunOnOneFileSystem) {
  interrupt_everywhere({Place::same_file_system, true}, GetParam());
}

TEST_P(ArchiveInterruption, TheNextRunFinishesADeletingRunOnOneFileSystem) {
  interrupt_everywhere({Place::same_file_system, false}, GetParam());
}

TEST_P(ArchiveInterruption, TheNextRunFinishesARenumberingRunOnTwoFileSystems) {
  if (other_file_system().empty()) GTEST_SKIP() << "no writable directory on another file system than the temp one";
  interrupt_everywhere({Place::other_file_system, true}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryChangingCall, ArchiveInterruption, testing::ValuesIn(every_point()),
                         [](const testing::TestParamInfo<Point>& point) { return std::string(point.param.name); });

// A failure before the first deletion, where the archive is made ready,
// ends the run with 9 and changes nothing in the area.
TEST(ArchiveFaults, ARefusedArchiveChangesNothing) {
  const struct {
    const char* name;
    HostCall call;
  } rows[] = {{"make_directory", HostCall::make_directory}, {"file_system_space", HostCall::file_system_space}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ArchiveScene s(Place::same_file_system);
    const Tree before = s.scene.files();
    const HostCall call = row.call;
    FaultRun run = run_with_fault(s.args(true), s.scene.options(), [call] { arm_fault(call, 1, EIO); });
    EXPECT_EQ(1, run.fired);
    EXPECT_EQ(9, run.result.exit_code) << run.result.out;
    EXPECT_NE(std::string::npos, run.result.out.find("; nothing changed\n")) << run.result.out;
    Tree after = s.scene.files();
    for (auto it = after.begin(); it != after.end();) it = it->first.rfind("arch/", 0) == 0 ? after.erase(it) : ++it;
    EXPECT_EQ("", first_difference(before, after));
  }
}

// A link that fails leaves its file in the area alone: the run goes on
// without deleting it and ends with 11, and the next run keeps it.
TEST(ArchiveFaults, AFailedLinkKeepsTheMessageInTheArea) {
  const Tree reference = uninterrupted_tree({Place::same_file_system, true});
  ArchiveScene s(Place::same_file_system);
  FaultRun run = run_with_fault(s.args(true), s.scene.options(), [] { arm_fault(HostCall::link, 2, EIO); });
  EXPECT_EQ(1, run.fired);
  EXPECT_EQ(11, run.result.exit_code) << run.result.out;
  EXPECT_NE(std::string::npos, run.result.out.find("Can't archive AREA\\")) << run.result.out;
  expect_no_message_lost(s.scene, read_area(s.scene));
  FaultRun next = run_with_fault(s.args(true), s.scene.options(), [] {});
  EXPECT_EQ(0, next.result.exit_code) << next.result.out;
  EXPECT_EQ("", first_difference(reference, s.files()));
}

}  // namespace
