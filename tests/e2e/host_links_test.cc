// The system's files through symbolic links: a link is followed only when it
// belongs to the run's user or to root, every link of a chain and every
// directory link on the way alike; any other is refused before the first
// change, as a file that cannot be written; a linked LREAD.DAT is rebuilt
// beside the file it leads to and stays a link.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/live_system.h"
#include "tests/support/index_writer.h"

namespace {

constexpr uid_t kOtherUser = 65534;

// A USER.DAT record with its word of area 3.
Bytes user_record(const std::string& name, uint16_t pointer) {
  Bytes record(1024, 0);
  std::copy(name.begin(), name.end(), record.begin());
  put_i16(&record[256 + 2 * 3], pointer);
  return record;
}

// Every entry under `root`: a file's bytes, a link's target and owner, a
// directory. Links are not followed.
void add_entries(const std::string& root, const std::string& under, std::map<std::string, std::string>* found) {
  for (const auto& entry : std::filesystem::directory_iterator(under.empty() ? root : root + "/" + under)) {
    const std::string name = (under.empty() ? "" : under + "/") + entry.path().filename().string();
    struct stat st;
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(entry.path().c_str(), target, sizeof target);
      (*found)[name] = "-> " + std::string(target, size_t(n > 0 ? n : 0)) + " of " + std::to_string(st.st_uid);
    } else if (S_ISDIR(st.st_mode)) {
      (*found)[name] = "directory";
      add_entries(root, name, found);
    } else {
      Bytes bytes = read_bytes(entry.path().string());
      (*found)[name] = std::string(bytes.begin(), bytes.end());
    }
  }
}

std::map<std::string, std::string> entries(const std::string& root) {
  std::map<std::string, std::string> found;
  add_entries(root, "", &found);
  return found;
}

// The first name at which two sets of entries differ, or "".
std::string difference(const std::map<std::string, std::string>& want,
                       const std::map<std::string, std::string>& found) {
  for (const auto& [name, what] : want) {
    auto other = found.find(name);
    if (other == found.end()) return name + " missing";
    if (other->second != what) return name + " differs";
  }
  for (const auto& entry : found)
    if (!want.count(entry.first)) return entry.first + " left over";
  return "";
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

const std::vector<std::string> kRenumber = {"-Q", "-S", "-R", "-O", "sys", "3"};
const std::vector<std::string> kRenumber120 = {"-Q", "-2", "-S", "-R", "-O", "sys", "3"};

class HostLinks : public KelpieRun {
 protected:
  // Area 3 in `area` (as the area files name it): messages 1 to 6, the sent
  // 2 and 5 go, so 3, 4 and 6 become 2, 3 and 4. LASTREAD, USER.DAT and
  // LREAD.DAT point into it, each a plain file.
  void make_system(const std::string& area = "AREA", const std::string& area_dir = "AREA") {
    make_dir(path("sys"));
    make_dir(path("outside"));
    if (!std::filesystem::exists(path(area_dir))) std::filesystem::create_directories(path(area_dir));
    write_bytes(path("sys/SYSTEM03.DAT"), system_record(area));
    write_index(path("sys/NUMBER.MDX"), {{"00003", 0}});
    Bytes sysmsg(142, 0);
    sysmsg[118] = uint8_t(area.size());
    for (char c : area) sysmsg.push_back(uint8_t(c));
    write_bytes(path("sys/SYSMSG.DAT"), sysmsg);
    for (int n = 1; n <= 6; ++n) {
      MessageFields fields;
      if (n == 2 || n == 5) fields.attribute = 0x0008;
      write_message(path(area_dir), std::to_string(n) + ".MSG", fields);
    }
    write_bytes(path(area_dir + "/LASTREAD"), words({6, 4}));
    write_bytes(path(area_dir + "/LREAD.DAT"), joined({lread_record(1, 6, 4), lread_record(2, 3, 0)}));
    write_bytes(path("USER.DAT"), joined({user_record("Ann", 6), user_record("Bob", 3)}));
    // What no run may change: only a foreign link leads here.
    write_bytes(path("outside/secret"), words({6, 4, 6, 4}));
  }
  void link(const std::string& target, const std::string& name, uid_t owner = ::geteuid()) {
    ASSERT_EQ(0, symlink(target.c_str(), path(name).c_str())) << name;
    if (owner != ::geteuid()) {
      ASSERT_EQ(0, lchown(path(name).c_str(), owner, owner)) << name;
    }
  }
  // The file at `name` moved aside, and a link made there to `target`.
  void link_over(const std::string& name, const std::string& moved_to, const std::string& target,
                 uid_t owner = ::geteuid()) {
    ASSERT_EQ(0, std::rename(path(name).c_str(), path(moved_to).c_str()));
    link(target, name, owner);
  }
};

// Links that may not be followed, wherever they stand on the way, stop the
// renumbering before the first change, and the reason names the link and its
// owner.
TEST_F(HostLinks, ALinkOfAnotherUserAnywhereOnTheWayIsRefusedBeforeAnyChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links to another user (lchown to 65534)";
  const std::string other = std::to_string(kOtherUser);
  struct Case {
    const char* what;
    std::string area;                        // as SYSTEM03.DAT names it
    std::string area_dir;                    // where it is made
    std::function<void()> setup; // the links
    std::vector<std::string> extra;          // arguments before the area's
    std::string refused_file;                // as "can't be written" names it
    std::string refused_link;                // under the test's directory; empty for a loop
  };
  const std::vector<Case> cases = {
      {"an own link to another user's link", "AREA", "AREA",
       [this] {
         link("outside/secret", "hop", kOtherUser);
         link_over("AREA/LASTREAD", "lastread.real", "../hop");
       },
       {}, "AREA\\LASTREAD", "hop"},
      {"another user's link to an own link", "AREA", "AREA",
       [this] {
         link("outside/secret", "hop");
         link_over("AREA/LASTREAD", "lastread.real", "../hop", kOtherUser);
       },
       {}, "AREA\\LASTREAD", "AREA/LASTREAD"},
      {"another user's directory link on --user-file", "AREA", "AREA",
       [this] {
         make_dir(path("outside/shared"));
         write_bytes(path("outside/shared/USER.DAT"), joined({user_record("Eve", 6)}));
         link("outside/shared", "shared", kOtherUser);
       },
       {"--user-file", "shared/USER.DAT"}, "shared/USER.DAT", "shared"},
      {"another user's directory link in the area's path", "LINKED\\AREA", "real/AREA",
       [this] { link("real", "LINKED", kOtherUser); }, {}, "LINKED\\AREA\\LASTREAD", "LINKED"},
      {"another user's dangling link", "AREA", "AREA",
       [this] { link_over("AREA/LASTREAD", "lastread.real", "../outside/none", kOtherUser); }, {},
       "AREA\\LASTREAD", "AREA/LASTREAD"},
      {"another user's link at LREAD.DAT", "AREA", "AREA",
       [this] { link_over("AREA/LREAD.DAT", "lread.real", "../outside/secret", kOtherUser); },
       {"-2"}, "AREA\\LREAD.DAT", "AREA/LREAD.DAT"},
      {"a loop of own links", "AREA", "AREA",
       [this] {
         link("loop2", "loop1");
         link("loop1", "loop2");
         link_over("AREA/LASTREAD", "lastread.real", "../loop1");
       },
       {}, "AREA\\LASTREAD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system(c.area, c.area_dir);
    c.setup();
    const auto before = entries(dir_.path());
    std::vector<std::string> args = {"-Q", "-S", "-R"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-O", "sys", "3"});
    RunResult r = run(args);
    EXPECT_EQ(kExitRenumberRefused, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Renumbering skipped: " + c.refused_file + " can't be written\n"))
        << r.out;
    const std::string reason = c.refused_link.empty()
                                   ? std::string(": Too many levels of symbolic links\n")
                                   : "the link " + path(c.refused_link) + " belongs to user " + other;
    EXPECT_NE(std::string::npos, r.err.find(reason)) << r.err;
    EXPECT_EQ("", difference(before, entries(dir_.path()))) << "a refusal changed something";
  }
}

// Own links are followed to the end, however many, and stay links: the
// pointers move in the file they lead to, as they would in a plain file.
TEST_F(HostLinks, OwnLinksAreFollowedAndStayLinks) {
  const struct {
    const char* what;
    const char* file;       // in AREA, made a link
    std::vector<std::string> args;
  } cases[] = {
      {"LASTREAD", "LASTREAD", kRenumber},
      {"LREAD.DAT", "LREAD.DAT", kRenumber120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same run on the plain files first: what the links must give.
    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system();
    RunResult plain = run(c.args);
    ASSERT_EQ(0, plain.exit_code) << plain.out << plain.err;
    const auto expected = entries(dir_.path());

    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system();
    make_dir(path("nodes"));
    // AREA/file -> ../one -> nodes/two -> ../three -> the file, in another directory.
    ASSERT_EQ(0, std::rename(path(std::string("AREA/") + c.file).c_str(), path("nodes/shared.dat").c_str()));
    link("nodes/shared.dat", "three");
    link("../three", "nodes/two");
    link("nodes/two", "one");
    link("../one", std::string("AREA/") + c.file);
    RunResult linked = run(c.args);
    EXPECT_EQ(0, linked.exit_code) << linked.out << linked.err;
    EXPECT_EQ(plain.out, linked.out);
    EXPECT_TRUE(is_link(path(std::string("AREA/") + c.file)));
    auto found = entries(dir_.path());
    EXPECT_TRUE(expected.at(std::string("AREA/") + c.file) == found["nodes/shared.dat"]);
    // Apart from the chain, everything as after the plain run.
    for (const char* chain : {"one", "three", "nodes/two", "nodes/shared.dat", "nodes"}) found.erase(chain);
    auto want = expected;
    want[std::string("AREA/") + c.file] = "-> ../one of " + std::to_string(::geteuid());
    EXPECT_EQ("", difference(want, found));
  }
}

// KELPIE.DAT and the --log file, each as a chain of own links: -W writes
// the file the last link names, made there when missing, and -A reads the
// same record back; the log's line lands there; every link stays a link.
TEST_F(HostLinks, KelpieDatAndTheLogThroughOwnLinksAreWrittenWhereTheyLie) {
  const std::vector<std::string> store = {"-Q", "-W", "-O", "sys", "-D", "9", "3"};
  const std::vector<std::string> replay = {"--dry-run", "-A", "-O", "sys", "3"};
  const std::vector<std::string> logged = {"--dry-run", "-Q", "-S", "--log", "run.log", "-O", "sys", "3"};
  const struct {
    const char* what;
    const char* file;     // the link made, under the test's directory
    bool chain;           // through two more own links, one in another directory
    bool there;           // the file it leads to exists before the run
  } cases[] = {
      {"KELPIE.DAT, an own link to a file not made yet", "sys/KELPIE.DAT", false, false},
      {"KELPIE.DAT, an own chain of three to the file", "sys/KELPIE.DAT", true, true},
      {"the log, an own link to a file not made yet", "run.log", false, false},
      {"the log, an own chain of three to the file", "run.log", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool log = std::string(c.file) == "run.log";
    const Bytes old_bytes(2560, 0x11);  // what a file there holds first
    // The same runs on a plain file first: what the links must give.
    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system();
    if (c.there) write_bytes(path(c.file), old_bytes);
    const std::vector<std::vector<std::string>> runs =
        log ? std::vector<std::vector<std::string>>{logged} : std::vector<std::vector<std::string>>{store, replay};
    std::vector<RunResult> plain;
    for (const auto& args : runs) plain.push_back(run(args));
    const Bytes expected = read_bytes(path(c.file));

    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system();
    make_dir(path("nodes"));
    if (c.there) write_bytes(path("nodes/shared.dat"), old_bytes);
    if (c.chain) {
      link("nodes/shared.dat", "three");
      link("../three", "nodes/two");
      link(log ? "nodes/two" : "../nodes/two", c.file);
    } else {
      link(log ? "nodes/shared.dat" : "../nodes/shared.dat", c.file);
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      RunResult r = run(runs[k]);
      EXPECT_EQ(plain[k].exit_code, r.exit_code) << r.out << r.err;
      EXPECT_EQ(plain[k].out, r.out);
      EXPECT_EQ(plain[k].err, r.err);
    }
    if (!log) {
      EXPECT_NE(std::string::npos, plain[1].out.find("Delete by days:     ON  9 days old or older")) << plain[1].out;
    }
    EXPECT_TRUE(is_link(path(c.file)));
    const Bytes found = read_bytes(path("nodes/shared.dat"));
    if (log) {
      // The old bytes, then one line of the same length (its own time).
      ASSERT_EQ(expected.size(), found.size());
      const size_t old_size = c.there ? old_bytes.size() : 0;
      EXPECT_EQ(Bytes(expected.begin(), expected.begin() + old_size), Bytes(found.begin(), found.begin() + old_size));
      EXPECT_EQ('\n', found.back());
    } else {
      EXPECT_EQ(expected, found);
    }
    // Nothing left beside the file, nor beside the link.
    const std::vector<std::string> beside =
        c.chain ? std::vector<std::string>{"shared.dat", "two"} : std::vector<std::string>{"shared.dat"};
    EXPECT_EQ(beside, list_dir(path("nodes")));
    for (const std::string& n : list_dir(path("sys")))
      EXPECT_TRUE(n.rfind("KELPIE.", 0) != 0 || n == "KELPIE.DAT") << n;
  }
}

// A link of another user on the way to KELPIE.DAT or the log, the file's own
// or a directory's, is refused before anything is made or written: -W and -A
// end as when KELPIE.DAT cannot be opened, a run with --log as without it
// and one line more, and the reason names the link and its owner.
TEST_F(HostLinks, KelpieDatAndTheLogThroughAnotherUsersLinkAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links to another user (lchown to 65534)";
  const std::string other = std::to_string(kOtherUser);
  const std::string cannot_open = kBanner + kProcessing + "Couldn't open sys\\KELPIE.DAT!!\n";
  const std::vector<std::string> log_run = {"--dry-run", "-Q", "-S", "--log", "run.log", "-O", "sys", "3"};
  const struct {
    const char* what;
    bool log;  // else KELPIE.DAT
    std::function<void()> setup;
    std::string refused_link;  // under the test's directory
  } cases[] = {
      {"another user's link at KELPIE.DAT", false, [this] { link("../outside/secret", "sys/KELPIE.DAT", kOtherUser); },
       "sys/KELPIE.DAT"},
      {"an own KELPIE.DAT through another user's directory link", false,
       [this] {
         link("outside", "shared", kOtherUser);
         link("../shared/kelpie.dat", "sys/KELPIE.DAT");
       },
       "shared"},
      {"another user's link at the log", true, [this] { link("outside/secret", "run.log", kOtherUser); }, "run.log"},
      {"an own log through another user's directory link", true,
       [this] {
         link("outside", "shared", kOtherUser);
         link("shared/run.log", "run.log");
       },
       "shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system();
    RunResult plain = run(log_run);  // the log's run, with no log yet
    std::filesystem::remove(path("run.log"));
    c.setup();
    const auto before = entries(dir_.path());
    const std::string reason = "the link " + path(c.refused_link) + " belongs to user " + other;
    if (c.log) {
      RunResult r = run(log_run);
      EXPECT_EQ(plain.exit_code, r.exit_code) << r.out << r.err;
      EXPECT_EQ(plain.out, r.out);
      // What the run says without a log, then why there is none.
      EXPECT_EQ(0u, r.err.find(plain.err + "kelpie: can't append to run.log: Too many levels of symbolic links\n"))
          << r.err;
      EXPECT_NE(std::string::npos, r.err.find(reason)) << r.err;
    } else {
      RunResult stored = run({"-Q", "-W", "-O", "sys", "-D", "9", "3"});
      EXPECT_EQ(4, stored.exit_code) << stored.out << stored.err;
      EXPECT_EQ(cannot_open + "Data written - KELPIE terminating\n", stored.out);
      EXPECT_NE(std::string::npos, stored.err.find(reason)) << stored.err;
      RunResult replayed = run({"-Q", "-A", "-O", "sys", "3"});
      EXPECT_EQ(3, replayed.exit_code) << replayed.out << replayed.err;
      EXPECT_EQ(cannot_open, replayed.out);
      EXPECT_NE(std::string::npos, replayed.err.find(reason)) << replayed.err;
    }
    EXPECT_EQ("", difference(before, entries(dir_.path()))) << "a refusal changed something";
  }
}

// A rebuild through the link cut short after its file was moved aside (the
// link dangling, the journal on the disk) is finished by the next run: the
// pointers as one uninterrupted run leaves them, the link still a link.
TEST_F(HostLinks, ALinkedLreadCutShortIsFinishedByTheNextRun) {
  make_system();
  ASSERT_EQ(0, run(kRenumber120).exit_code);
  const Bytes expected = read_bytes(path("AREA/LREAD.DAT"));
  for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
  make_system();
  make_dir(path("nodes"));
  link_over("AREA/LREAD.DAT", "nodes/lread.dat", "../nodes/lread.dat");
  RunOptions options;
  options.cwd = dir_.path();
  // The journal's is the first file made, the new LREAD.DAT the second.
  RunResult cut = run_in_child(kRenumber120, options, [] { arm_end(HostCall::create, 2, EndAt::before); });
  ASSERT_EQ(kFaultExitCode, cut.exit_code) << cut.out;
  ASSERT_FALSE(file_exists(path("nodes/lread.dat")));
  ASSERT_TRUE(file_exists(path("nodes/lread.old")));
  RunResult next = run(kRenumber120);
  EXPECT_EQ(0, next.exit_code) << next.out << next.err;
  EXPECT_EQ(expected, read_bytes(path("nodes/lread.dat")));
  EXPECT_TRUE(is_link(path("AREA/LREAD.DAT")));
  EXPECT_EQ((std::vector<std::string>{"lread.dat"}), list_dir(path("nodes")));
}

// Root's links are followed for any user, as the system's own are; a link
// of a third user is not, whoever runs.
TEST_F(HostLinks, ARunOfAnOrdinaryUserFollowsRootsLinksAndNoOneElses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user and give links to a third";
  for (const uid_t owner : {uid_t(0), uid_t(kOrdinaryUser - 1)}) {
    SCOPED_TRACE(owner);
    for (const std::string& n : list_dir(dir_.path())) std::filesystem::remove_all(path(n));
    make_system();
    write_bytes(path("outside/lastread"), words({6, 4}));
    ASSERT_EQ(0, std::remove(path("AREA/LASTREAD").c_str()));
    link("../outside/lastread", "AREA/LASTREAD", owner);
    open_to_everyone(dir_.path());
    RunOptions options;
    options.cwd = dir_.path();
    RunResult r = run_in_child(kRenumber, options, [] {
      if (!become_ordinary_user()) _exit(124);
    });
    if (owner == 0) {
      EXPECT_EQ(0, r.exit_code) << r.out;
      EXPECT_EQ(words({4, 3}), read_bytes(path("outside/lastread")));
    } else {
      EXPECT_EQ(kExitRenumberRefused, r.exit_code) << r.out;
      EXPECT_EQ(words({6, 4}), read_bytes(path("outside/lastread")));
    }
  }
}

// An own link that leads nowhere is a file that is not there: LASTREAD has
// no pointers to move; LREAD.DAT is made where the link leads.
TEST_F(HostLinks, AnOwnDanglingLinkIsAFileNotThereYet) {
  make_system();
  ASSERT_EQ(0, std::remove(path("AREA/LASTREAD").c_str()));
  ASSERT_EQ(0, std::remove(path("AREA/LREAD.DAT").c_str()));
  link("../outside/lastread", "AREA/LASTREAD");
  link("../outside/lread.dat", "AREA/LREAD.DAT");
  RunResult r = run(kRenumber120);
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_TRUE(is_link(path("AREA/LASTREAD")));
  EXPECT_FALSE(file_exists(path("outside/lastread")));
  EXPECT_TRUE(is_link(path("AREA/LREAD.DAT")));
  EXPECT_EQ(Bytes(), read_bytes(path("outside/lread.dat")));
  EXPECT_EQ((std::vector<std::string>{"lread.dat", "secret"}), list_dir(path("outside")));
}

// A linked LREAD.DAT that cannot be rebuilt where its file lies is refused
// before the first change, never after the renames.
TEST_F(HostLinks, ALinkedLreadThatCannotBeRebuiltIsRefusedBeforeAnyChange) {
  make_system();
  // Its backup would take the file's own name.
  link_over("AREA/LREAD.DAT", "outside/LREAD.OLD", "../outside/LREAD.OLD");
  const auto before = entries(dir_.path());
  RunResult r = run(kRenumber120);
  EXPECT_EQ(kExitRenumberRefused, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Renumbering skipped: AREA\\LREAD.DAT can't be written\n")) << r.out;
  EXPECT_EQ("", difference(before, entries(dir_.path())));
}

// Another user swaps the area's LASTREAD between a link of the run's user
// and one of their own, as fast as they can, while runs go on: no run ever
// writes the file only the foreign link leads to.
TEST_F(HostLinks, ALinkSwappedWhileRunsGoOnNeverLeadsARunOutside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give links to another user (lchown to 65534)";
  make_system();
  write_bytes(path("outside/mine"), words({3, 3}));
  link("../outside/mine", "own.link");
  link("../outside/secret", "foreign.link", kOtherUser);
  const Bytes secret = read_bytes(path("outside/secret"));
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string at = path("AREA/LASTREAD");
    const std::string own = path("own.link"), foreign = path("foreign.link");
    const std::string own_copy = path("own.copy"), foreign_copy = path("foreign.copy");
    for (bool which = false; !done; which = !which) {
      // A hard link of the link keeps its owner; the rename puts it in place.
      const std::string& copy = which ? foreign_copy : own_copy;
      if (::link((which ? foreign : own).c_str(), copy.c_str()) == 0) std::rename(copy.c_str(), at.c_str());
      // Still a hundred swaps and more in each run, and a core left to the runs.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  // Stopped however the test ends, a failed assertion too.
  struct Stop {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Stop() {
      done = true;
      thread.join();
    }
  } stop{done, swapper};
  int tries = 0, followed = 0, refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // a bound, not a goal
  for (; tries < 2000 && std::chrono::steady_clock::now() < until; ++tries) {
    // A fresh area each time: 3 becomes 2, and LASTREAD's words with it.
    for (const std::string& n : list_dir(path("AREA")))
      if (n != "LASTREAD") std::remove(path("AREA/" + n).c_str());
    for (int n : {1, 3}) write_message(path("AREA"), std::to_string(n) + ".MSG");
    write_bytes(path("outside/mine"), words({3, 3}));
    RunResult r = run({"-Q", "-R", "AREA"});
    // Followed to the end, or refused before the first change: the check,
    // the journal's reading and the update all reach the file the check
    // passed, however the link changes meanwhile.
    if (r.exit_code == 0) {
      ASSERT_EQ(words({2, 2}), read_bytes(path("outside/mine"))) << "try " << tries << ": " << r.out << r.err;
      ++followed;
    } else {
      ASSERT_EQ(kExitRenumberRefused, r.exit_code) << "try " << tries << ": " << r.out << r.err;
      ASSERT_TRUE(file_exists(path("AREA/3.MSG"))) << "try " << tries;
      ASSERT_EQ(words({3, 3}), read_bytes(path("outside/mine"))) << "try " << tries;
      ++refused;
    }
    ASSERT_EQ(secret, read_bytes(path("outside/secret"))) << "try " << tries << ": " << r.out << r.err;
  }
  EXPECT_EQ(2000, tries) << "too few runs to tell";
  EXPECT_GT(followed, 0) << "the own link was never followed";
  EXPECT_GT(refused, 0) << "the foreign link was never met";
  std::printf("%d runs: %d through the own link, %d refused before the first change\n", tries, followed, refused);
}

}  // namespace
