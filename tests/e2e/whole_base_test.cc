// The whole message base in one run: --all and --areas leave the trees that
// the runs of each area alone leave, one after another in ascending order,
// and print what those runs print after their banners, in that order; an
// area that fails does so alone, with its own run's message.
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "core/kelpie.h"
#include "platform/bytes.h"
#include "tests/e2e/live_system.h"
#include "tests/support/index_writer.h"

namespace {

constexpr int kUsers = 30;

struct AreaSpec {
  int number;
  std::string dir;
  bool echomail;
  int count;
};
// Area 300 has no word in USER.DAT and its record's name three hexadecimal
// digits; area 2 is echomail.
const std::vector<AreaSpec> kAreas = {
    {1, "A1", false, 24}, {2, "A2", true, 18}, {3, "A3", false, 12}, {16, "A16", false, 20}, {300, "A300", false, 15}};

std::vector<int> numbers_of_areas() {
  std::vector<int> numbers;
  for (const AreaSpec& a : kAreas) numbers.push_back(a.number);
  return numbers;
}

// SYSMSG.DAT with one record per area, each at 200 * its index.
Bytes sysmsg_file() {
  Bytes file(kAreas.size() * 200, 0xEE);
  for (size_t k = 0; k < kAreas.size(); ++k) {
    uint8_t* record = &file[200 * k];
    std::fill(record, record + 142, 0);
    put_i16(record + 94, kAreas[k].echomail ? 0x0020 : 0);
    record[118] = uint8_t(kAreas[k].dir.size());
    std::copy(kAreas[k].dir.begin(), kAreas[k].dir.end(), record + 142);
  }
  return file;
}

std::string system_name(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "SYSTEM%02X.DAT", unsigned(number));
  return name;
}

class WholeBase : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(path("sys"));
    std::vector<IndexPair> keys;
    for (size_t k = 0; k < kAreas.size(); ++k) {
      const AreaSpec& a = kAreas[k];
      write_bytes(path("sys/" + system_name(a.number)), system_record(a.dir, a.echomail));
      char key[8];
      std::snprintf(key, sizeof key, "%05d", a.number);
      keys.push_back({key, int32_t(200 * k)});
      write_area(a);
    }
    // Names that no lookup of an area forms.
    write_bytes(path("sys/SYSTEM5.DAT"), system_record("A1"));
    write_bytes(path("sys/SYSTEM001.DAT"), system_record("A1"));
    write_bytes(path("sys/SYSTEMZZ.DAT"), system_record("A1"));
    write_index(path("sys/NUMBER.MDX"), keys, IndexShape{512, 2, 2});
    write_bytes(path("sys/SYSMSG.DAT"), sysmsg_file());
    write_text(path("sys/ECHO.CTL"), "1 A1\\ ECHO1\r\n2 A2\\ ECHO2\r\n16 A16\\ ECHO16\r\n");
    Bytes users(size_t(kUsers) * 1024);
    for (size_t at = 0; at < users.size(); ++at) users[at] = uint8_t(at * 31 + 7);
    for (int u = 0; u < kUsers; ++u) {
      std::string name = "User " + std::to_string(u);
      std::copy(name.begin(), name.end(), users.begin() + u * 1024);
      users[size_t(u) * 1024 + name.size()] = 0;
      for (const AreaSpec& a : kAreas)
        if (a.number < 256) put_i16(&users[size_t(u) * 1024 + 256 + 2 * size_t(a.number)], uint16_t((u * 7) % (a.count + 3)));
    }
    write_bytes(path("USER.DAT"), users);
  }

  // Messages 1..count less every seventh, every third sent and every fifth
  // received, with reply chains; LASTREAD and LREAD.DAT point all over.
  void write_area(const AreaSpec& a) {
    make_dir(path(a.dir));
    for (int n = 1; n <= a.count; ++n) {
      if (n % 7 == 0) continue;
      MessageFields fields;
      if (n % 3 == 0) fields.attribute = 0x0008;
      if (n % 5 == 0) fields.attribute |= 0x0004;
      if (n > 2) fields.reply_to = int16_t(n - 2);
      if (n + 3 <= a.count) fields.next_reply = int16_t(n + 3);
      fields.date = dos_date(2026, 1 + n % 12, 1 + n % 28);
      write_message(path(a.dir), std::to_string(n) + ".MSG", fields);
    }
    Bytes lastread, lread;
    for (int p = 0; p < 9; ++p) {
      Bytes w = words({(p * 5) % (a.count + 2)});
      lastread.insert(lastread.end(), w.begin(), w.end());
      Bytes r = lread_record(uint32_t(0x100 + p), uint16_t((p * 3) % a.count), uint16_t((p * 4) % a.count));
      lread.insert(lread.end(), r.begin(), r.end());
    }
    write_bytes(path(a.dir + "/LASTREAD"), lastread);
    write_bytes(path(a.dir + "/LREAD.DAT"), lread);
  }

  // A copy of the fixture as it is now.
  std::unique_ptr<TempDir> copy() {
    auto to = std::make_unique<TempDir>();
    copy_tree(dir_.path(), to->path());
    return to;
  }

  struct Runs {
    Tree tree;
    std::string out, err;  // every run's, less the banner
    std::vector<int> codes;
    std::vector<std::pair<std::string, std::string>> errs;  // each area, and what it said on standard error
  };
  // The runs of the areas alone, one after another in `order`, on a copy.
  Runs single_runs(const std::vector<std::string>& args, const std::vector<std::string>& order) {
    auto root = copy();
    RunOptions options;
    options.cwd = root->path();
    Runs runs;
    for (const std::string& area : order) {
      std::vector<std::string> line = args;
      line.push_back(area);
      RunResult r = run(line, options);
      EXPECT_EQ(kBanner, r.out.substr(0, kBanner.size())) << area;
      runs.out += r.out.substr(kBanner.size());
      runs.err += r.err;
      runs.errs.push_back({area, r.err});
      runs.codes.push_back(r.exit_code);
    }
    runs.tree = snapshot(root->path());
    return runs;
  }
  // The one run over many areas, on a copy.
  Runs whole_run(const std::vector<std::string>& args, RunResult* result) {
    auto root = copy();
    RunOptions options;
    options.cwd = root->path();
    *result = run(args, options);
    Runs runs;
    runs.tree = snapshot(root->path());
    return runs;
  }
};

std::vector<std::string> as_text(const std::vector<int>& numbers) {
  std::vector<std::string> text;
  for (int n : numbers) text.push_back(std::to_string(n));
  return text;
}

// The output before the summary, less the line that begins each area's
// block (its heading, which a run alone does not print).
std::string before_summary(const std::string& out) {
  size_t at = out.rfind("\nArea  Directory");
  std::string blocks = at == std::string::npos ? out : out.substr(0, at);
  return std::regex_replace(blocks, std::regex("(^|\n)=== area [^\n]*\n"), "$1");
}

// What a run over many areas says on standard error after the blocks: each
// line that the runs alone said, once, naming every area that said it, in
// the order first said (`errs`: each area as the summary names it, and what
// its run alone said).
std::string said_after_blocks(const std::vector<std::pair<std::string, std::string>>& errs) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
  for (const auto& [area, err] : errs) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("kelpie: ", 0) == 0) line.erase(0, 8);
      auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == line; });
      if (found == lines.end()) found = lines.insert(lines.end(), {line, {}});
      if (found->second.empty() || found->second.back() != area) found->second.push_back(area);
    }
  }
  std::string text;
  for (const auto& [line, areas] : lines) {
    text += areas.size() == 1 ? "kelpie: area " : "kelpie: areas ";
    for (size_t k = 0; k < areas.size(); ++k) text += (k ? ", " : "") + areas[k];
    text += ": " + line + "\n";
  }
  return text;
}

std::vector<std::string> summary_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = out.rfind("\nArea  Directory");
  if (at == std::string::npos) return lines;
  std::istringstream in(out.substr(at + 1));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Against the runs alone, for both generations of area files, quiet and
// not, by the command line and by the stored options, one area at a time
// and four at once.
TEST_F(WholeBase, AllLeavesWhatTheRunsOfEachAreaAloneLeave) {
  // Every area's own options, stored as -W stores them.
  const std::vector<std::vector<std::string>> stored = {
      {"-S", "-R"}, {"-S", "-K", "-R"}, {"-R", "-N", "1", "2"}, {"-S", "-R", "-F"}, {"-K", "-R"}};
  for (size_t k = 0; k < kAreas.size(); ++k) {
    std::vector<std::string> line = stored[k];
    line.insert(line.end(), {"-O", "sys", "-W", std::to_string(kAreas[k].number)});
    ASSERT_EQ(kExitParametersWritten, run(line).exit_code);
  }
  const std::vector<std::vector<std::string>> lines = {
      {"-S", "-R", "-O", "sys"},
      {"-2", "-S", "-K", "-R", "-O", "sys"},
      {"-Q", "-O", "sys", "-A"},
      {"-2", "-V", "-O", "sys", "-A", "-S"},
      {"-Q", "-D", "100", "-R", "-E", "sys", "-O", "sys"},
  };
  for (const auto& args : lines) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(testing::PrintToString(args) + " --jobs " + jobs);
      Runs alone = single_runs(args, as_text(numbers_of_areas()));
      std::vector<std::string> all = args;
      all.insert(all.end(), {"--all", "--jobs", jobs});
      RunResult r;
      Runs whole = whole_run(all, &r);
      EXPECT_EQ(0, r.exit_code) << r.out;
      EXPECT_EQ(std::vector<int>(kAreas.size(), 0), alone.codes);
      EXPECT_EQ("", first_difference(alone.tree, whole.tree));
      EXPECT_EQ(kBanner + alone.out, before_summary(r.out));
      EXPECT_EQ(said_after_blocks(alone.errs), r.err);
      EXPECT_EQ(kAreas.size() + 2, summary_lines(r.out).size()) << r.out;
    }
  }
}

// --areas: numbers and tags, in any order, each area once; the output in
// ascending order of area number.
TEST_F(WholeBase, AreasNamesSomeByNumberAndTag) {
  const std::vector<std::string> args = {"-Q", "-S", "-R", "-E", "sys", "-O", "sys"};
  Runs alone = single_runs(args, {"ECHO1", "3", "ECHO16"});
  std::vector<std::string> some = args;
  some.insert(some.end(), {"--areas", "ECHO16,3,echo1,3"});
  RunResult r;
  Runs whole = whole_run(some, &r);
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ("", first_difference(alone.tree, whole.tree));
  EXPECT_EQ(kBanner + alone.out, before_summary(r.out));
  const std::vector<std::string> summary = summary_lines(r.out);
  ASSERT_EQ(5u, summary.size()) << r.out;
  EXPECT_EQ("1     A1\\", summary[1].substr(0, 9));
  EXPECT_EQ("3     A3\\", summary[2].substr(0, 9));
  EXPECT_EQ("16    A16\\", summary[3].substr(0, 10));
}

// Each area's block begins with one line naming the area, quiet or not; a
// line that several areas say on standard error is said once after the
// blocks, naming them all, and the areas that did not end with 0 are named
// there with their exit codes.
TEST_F(WholeBase, EachBlockIsHeadedAndWhatManySaySaysOnce) {
  write_message(path("A1"), "150.MSG");  // both above -M 100
  write_message(path("A3"), "150.MSG");
  for (const char* quiet : {"-Q", "-V"}) {
    SCOPED_TRACE(quiet);
    const std::vector<std::string> args = {quiet, "-S", "-R", "-M", "100", "-E", "sys", "-O", "sys"};
    Runs alone = single_runs(args, {"1", "3", "ECHO16"});
    std::vector<std::string> some = args;
    some.insert(some.end(), {"--areas", "ECHO16,3,1"});
    RunResult r;
    Runs whole = whole_run(some, &r);
    EXPECT_EQ(kExitNumberTooHigh, r.exit_code);
    EXPECT_EQ("", first_difference(alone.tree, whole.tree));
    std::vector<std::string> headings;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("=== ", 0) == 0) headings.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"=== area 1: A1\\", "=== area 3: A3\\", "=== area 16 (ECHO16): A16\\"}),
              headings);
    for (const std::string& heading : headings)
      EXPECT_NE(std::string::npos, r.out.find(heading + "\n" + kProcessing)) << heading;
    // Both areas above the maximum say the same, and it is said once.
    ASSERT_EQ(alone.errs[0].second, alone.errs[1].second);
    ASSERT_NE("", alone.errs[0].second);
    EXPECT_EQ(said_after_blocks(alone.errs), r.err.substr(0, r.err.rfind("kelpie: 2 of 3")));
    EXPECT_EQ(0u, said_after_blocks(alone.errs).rfind("kelpie: areas 1, 3: ", 0)) << r.err;
    EXPECT_EQ("kelpie: 2 of 3 areas did not end with 0: areas 1 (exit 7), 3 (exit 7)\n",
              r.err.substr(r.err.rfind("kelpie: 2 of 3")));
  }
}

// Every way an area's run can fail, each in an area of its own: the other
// areas are maintained, the failing ones print what their runs alone
// print, and the exit code is the first area's, in ascending order, that
// did not end with 0.
TEST_F(WholeBase, AnAreaThatFailsFailsAlone) {
  std::filesystem::remove_all(path("A2"));                         // 5: no directory
  write_message(path("A3"), "150.MSG");                            // 7: above -M 100
  write_bytes(path("sys/SYSTEM10.DAT"), Bytes(100, 0));            // 3: a record cut short
  write_bytes(path("A300/KELPIE.JNL"), Bytes(60, 0x55));           // 12: a journal of another area
  const std::vector<std::string> args = {"-S", "-R", "-M", "100", "-O", "sys"};
  Runs alone = single_runs(args, as_text(numbers_of_areas()));
  EXPECT_EQ((std::vector<int>{0, kExitNoDirectory, kExitNumberTooHigh, kExitLookupFailed, kExitJournalMismatch}),
            alone.codes);
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--all", "--jobs", "3"});
  RunResult r;
  Runs whole = whole_run(all, &r);
  EXPECT_EQ(kExitNoDirectory, r.exit_code);
  EXPECT_EQ("", first_difference(alone.tree, whole.tree));
  EXPECT_EQ(kBanner + alone.out, before_summary(r.out));
  // A reason names the host path, which is the copy's own.
  const auto in_copy = [](const std::string& text) {
    return std::regex_replace(text, std::regex("/[^ :]*kelpie-test-[A-Za-z0-9]+"), "{copy}");
  };
  EXPECT_EQ(in_copy(said_after_blocks(alone.errs) +
                    "kelpie: 4 of 5 areas did not end with 0: areas 2 (exit 5), 3 (exit 7), 16 (exit 3), 300 (exit 12)\n"),
            in_copy(r.err));
  const std::vector<std::string> summary = summary_lines(r.out);
  ASSERT_EQ(7u, summary.size()) << r.out;
  EXPECT_EQ("    0", summary[1].substr(summary[1].size() - 5));
  EXPECT_EQ("    5", summary[2].substr(summary[2].size() - 5));
  EXPECT_EQ("Total: 5 areas", summary[6].substr(0, 14));
  EXPECT_NE(std::string::npos, summary[6].find("; 4 did not end with 0")) << summary[6];

  // A damaged index ends the run as a lookup through it would, and no area
  // is touched.
  BuiltIndex index = build_index({{"00001", 0}, {"00002", 200}, {"00003", 400}, {"00016", 600}}, IndexShape{512, 2, 2});
  put_i32(block_at(index, index.leaves.back()) + 8, index.leaves.front());  // the last leaf leads back to the first
  write_bytes(path("sys/NUMBER.MDX"), index.bytes);
  const Tree before = snapshot(dir_.path());
  r = run({"-2", "-S", "-R", "-O", "sys", "--all"});
  EXPECT_EQ(kExitLookupFailed, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "context: positioning to next key, function: cbnext\nnode in tree is corrupted\n",
            r.out);
  EXPECT_EQ(before, snapshot(dir_.path()));
}

// Another run holds one area: that one ends with 10 having changed
// nothing, the others are maintained, and every lock is let go at the end
// of its area.
TEST_F(WholeBase, AHeldAreaIsPassedOver) {
  const std::vector<std::string> args = {"-Q", "-S", "-R", "-O", "sys"};
  Runs alone = single_runs(args, {"1", "3", "16", "300"});
  auto root = copy();
  int fd = open((root->path() + "/A2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  const Bytes held_before = snapshot(root->path() + "/A2").at("1.MSG");
  RunOptions options;
  options.cwd = root->path();
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--all", "--jobs", "2"});
  RunResult r = run(all, options);
  close(fd);
  EXPECT_EQ(kExitAreaInUse, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("Area A2\\ is in use by another run of KELPIE\n")) << r.out;
  Tree whole = snapshot(root->path());
  // The held area is as it was; the others as their runs alone leave them.
  Tree expected = alone.tree;
  for (auto& [name, bytes] : snapshot(dir_.path()))
    if (name.rfind("A2/", 0) == 0) expected[name] = bytes;
  EXPECT_EQ("", first_difference(expected, whole));
  EXPECT_EQ(held_before, whole.at("A2/1.MSG"));
  // Nothing of the run holds an area now.
  EXPECT_EQ(0, run(all, options).exit_code);
}

// A dry run over every area prints each area's "Would" lines, as its dry
// run alone does, and changes nothing.
TEST_F(WholeBase, ADryRunOverEveryAreaChangesNothing) {
  const std::vector<std::string> args = {"--dry-run", "-2", "-S", "-K", "-R", "-O", "sys"};
  Runs alone = single_runs(args, as_text(numbers_of_areas()));
  const Tree before = snapshot(dir_.path());
  std::vector<std::string> all = args;
  all.push_back("--all");
  RunResult r = run(all);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(before, snapshot(dir_.path()));
  EXPECT_EQ(before, alone.tree);
  // One banner with its dry-run line; each single run's comes after its own.
  const std::string dry_line = "Dry run: nothing will be changed\n";
  std::string expected = alone.out;
  for (size_t at; (at = expected.find(dry_line)) != std::string::npos;) expected.erase(at, dry_line.size());
  EXPECT_EQ(kBanner + dry_line + expected, before_summary(r.out));
  EXPECT_NE(std::string::npos, r.out.find("Would update USER.DAT:")) << r.out;
}

// -W with --all stores the line's options as every area's record, says so
// in one line and ends with 4, no area counted as failed; the -W that makes
// KELPIE.DAT says on standard error that every area now holds them.
TEST_F(WholeBase, WriteStoresTheRecordOfEveryArea) {
  TempDir logs;
  RunResult r = run({"-S", "-T", "3", "-O", "sys", "--log", logs / "kelpie.log", "-W", "--all"});
  EXPECT_EQ(kExitParametersWritten, r.exit_code);
  Bytes parameters = read_bytes(path("sys/KELPIE.DAT"));
  // Area 300 lies past the records a new file holds: its record makes the file longer.
  ASSERT_EQ(3010u, parameters.size());
  for (int n : {1, 2, 3, 16, 300}) {
    // The echomail flag of area 2's record is stored as its run alone stores it.
    EXPECT_EQ(kFlagKillSent | kFlagThreshold | kFlagRelink | (n == 2 ? kFlagEchomail : 0),
              get_u16(&parameters[size_t(10 * n)]))
        << n;
    EXPECT_EQ(3, get_i16(&parameters[size_t(10 * n + 8)])) << n;
  }
  const std::string made =
      "kelpie: sys\\KELPIE.DAT is new: every area (0 to 255) now holds these options, which -A replays; store "
      "another area's own with -W, its options and its number (-O sys\\ -D30 -R -W 12)\n";
  EXPECT_EQ(kBanner + "\noptions stored for 5 areas\n", r.out);
  EXPECT_EQ(made, r.err);
  const Bytes log = read_bytes(logs / "kelpie.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(std::string::npos, text.find(" run=all dry=no areas=5 failed=0 ")) << text;
  EXPECT_NE(std::string::npos, text.find(" exit=4 result=parameters-written time=")) << text;

  // Each case on the fixture as the run above left it, one after another.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"the file is there now", {"-Q", "-S", "-O", "sys", "-W", "--all"}, kExitParametersWritten,
       "\noptions stored for 5 areas\n", ""},
      {"an area without a record", {"-Q", "-S", "-O", "sys", "-W", "--areas", "1,7,3"}, kExitLookupFailed,
       "=== area 7: -\n" + kProcessing + "Couldn't open sys\\SYSTEM07.DAT!!\n\noptions stored for 2 areas\n",
       "kelpie: area 7: -O names the Ilex system directory; -2 reads the SYSMSG.DAT of Ilex 1.20\n"
       "kelpie: options not stored for area 7 (exit 3)\n"},
      {"a dry run shows each area's", {"--dry-run", "-Q", "-S", "-O", "sys", "-W", "--areas", "1,3"},
       kExitParametersWritten,
       "Dry run: nothing will be changed\n=== area 1: A1\n" + kProcessing +
           "Would write area 1 parameters to sys\\KELPIE.DAT\nData written - KELPIE terminating\n=== area 3: A3\n" +
           kProcessing + "Would write area 3 parameters to sys\\KELPIE.DAT\nData written - KELPIE terminating\n"
           "\noptions would be stored for 2 areas\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r = run(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(kBanner + c.out, r.out);
    EXPECT_EQ(c.err, r.err);
  }

  // One area's -W says it too when it makes the file, and only then.
  std::filesystem::remove(path("sys/KELPIE.DAT"));
  for (const std::string& err : {made, std::string()}) {
    r = run({"-Q", "-S", "-O", "sys", "-W", "3"});
    EXPECT_EQ(kExitParametersWritten, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + "Data written - KELPIE terminating\n", r.out);
    EXPECT_EQ(err, r.err);
  }
}

// The mistakes of the line end the run with 8 before any area is touched.
TEST_F(WholeBase, MistakesOfTheLineEndTheRunWith8) {
  const Tree before = snapshot(dir_.path());
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-S", "--all"}, kProcessing + "--all and --areas need the Ilex system path (-O)\n"},
      {{"-S", "-O", "sys", "--all", "5"}, kProcessing + "--all and --areas name the areas; the line names one as well\n"},
      {{"-O", "sys", "--all", "--areas", "1"}, kProcessing + "--all and --areas cannot go together\n"},
      {{"-O", "sys", "--areas", "1,,2"},
       kProcessing + "--areas takes area numbers, tags or directories separated by commas: 1,,2\n"},
      {{"-O", "sys", "--areas", "1,-S"},
       kProcessing + "--areas takes area numbers, tags or directories separated by commas: 1,-S\n"},
      {{"-O", "sys", "--areas=1,99999"}, kProcessing + "Area number out of range: 99999\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(kExitUsage, r.exit_code);
    EXPECT_EQ(kBanner + c.out, r.out);
    EXPECT_EQ(before, snapshot(dir_.path()));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-O", "sys", "--all", "--jobs", "0"}, {"-O", "sys", "--all", "--jobs=x"},
        {"-O", "sys", "--areas"}, {"-Z", "-O", "sys", "--all"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = run(args);
    EXPECT_EQ(kExitUsage, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("Use as KELPIE")) << r.out;
    EXPECT_EQ(before, snapshot(dir_.path()));
  }
}

// --areas reads commas alone between its items: another separator, an
// empty item or a trailing comma ends the run with 8 before anything is
// read, and standard error names the item.
TEST_F(WholeBase, AreasTakesCommasAloneBetweenItems) {
  const Tree before = snapshot(dir_.path());
  const std::string way = "; separate the areas with commas alone, as in --areas 5,12,DEMOECHO\n";
  const struct {
    std::string list, err;
  } cases[] = {
      {"1;2", "item \"1;2\" holds a separator other than a comma"},
      {"1 2", "item \"1 2\" holds a separator other than a comma"},
      {"3,ECHO1;ECHO2", "item \"ECHO1;ECHO2\" holds a separator other than a comma"},
      {"1,\t2", "item \"\t2\" holds a separator other than a comma"},
      {"1.2", "item \"1.2\" is no area number"},
      {"1,2,", "ends with a comma"},
      {"1,,2", "item 2 is empty"},
      {",1", "item 1 is empty"},
      {"1,-S", "item \"-S\" reads as an option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    RunResult r = run({"-S", "-R", "-E", "sys", "-O", "sys", "--areas=" + c.list});
    EXPECT_EQ(kExitUsage, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + "--areas takes area numbers, tags or directories separated by commas: " + c.list +
                  "\n",
              r.out);
    EXPECT_EQ("kelpie: --areas " + c.err + way, r.err);
    EXPECT_EQ(before, snapshot(dir_.path()));
  }
  // A name that no area has fails as that name's run alone fails.
  const int alone = run({"--dry-run", "-Q", "-S", "-R", "-E", "sys", "-O", "sys", "NOSUCH"}).exit_code;
  EXPECT_NE(0, alone);
  RunResult r = run({"--dry-run", "-Q", "-S", "-R", "-E", "sys", "-O", "sys", "--areas", "1,NOSUCH"});
  EXPECT_EQ(alone, r.exit_code) << r.out;
}

// Two area arguments: the later one is the area, as ever, and standard
// error says so.
TEST_F(WholeBase, TwoAreaArgumentsSayTheLaterIsTheArea) {
  RunResult r = run({"-Q", "-S", "-R", "-O", "sys", "1", "3"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("kelpie: 3 replaces 1: a run maintains the last area named; --areas 1,3 maintains both\n", r.err);
  EXPECT_EQ(21u + 2, list_dir(path("A1")).size());  // area 1 untouched: 21 messages, LASTREAD and LREAD.DAT
}

// --log: each area's line as its run alone appends it, then the run's.
TEST_F(WholeBase, TheLogHasEachAreasLineAndOneForTheRun) {
  std::filesystem::remove_all(path("A3"));
  TempDir logs;
  RunResult r = run({"-Q", "-S", "-R", "-O", "sys", "--log", logs / "kelpie.log", "--all"});
  EXPECT_EQ(kExitNoDirectory, r.exit_code);
  std::vector<std::string> lines;
  const Bytes log = read_bytes(logs / "kelpie.log");
  std::istringstream in(std::string(log.begin(), log.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  ASSERT_EQ(kAreas.size() + 1, lines.size());
  EXPECT_EQ("run=real area=1 number=1 dir=" + path("A1") + " found=21 deleted=7", lines[0].substr(0, 48 + path("A1").size()));
  EXPECT_NE(std::string::npos, lines[0].find(" exit=0 result=done ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[2].find("area=3 number=3 dir=A3 found=0")) << lines[2];
  EXPECT_NE(std::string::npos, lines[2].find(" exit=5 result=no-directory ")) << lines[2];
  EXPECT_EQ("run=all dry=no areas=5 failed=1 found=", lines[5].substr(0, 38)) << lines[5];
  EXPECT_NE(std::string::npos, lines[5].find(" exit=5 result=no-directory time=")) << lines[5];
}

// Each long option means the same for an area whether the line names it
// alone, in --areas or through --all: the same files afterwards, the same
// exit codes, and with --silent the same silence.
TEST_F(WholeBase, EveryLongOptionMeansTheSameForOneAreaAndForMany) {
  const auto user_file_in_sys = [](const std::string& root) {
    std::filesystem::rename(root + "/USER.DAT", root + "/sys/USER.DAT");
  };
  const auto message_5000 = [](const std::string& root) { write_message(root + "/A3", "5000.MSG"); };
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::function<void(const std::string&)> prepare;
  } cases[] = {
      {"--user-file", {"--user-file", "sys/USER.DAT"}, user_file_in_sys},
      {"--user-file that is not there", {"--user-file=sys/NONE.DAT"}, nullptr},
      {"--no-user-file", {"--no-user-file"}, nullptr},
      {"--max-messages enough", {"--max-messages", "6000"}, message_5000},
      {"--max-messages too few", {"--max-messages=4600"}, message_5000},
      {"--dry-run", {"--dry-run"}, message_5000},
      {"--silent", {"--silent"}, nullptr},
      {"--silent, one area failing", {"--silent"}, message_5000},
      {"--log", {"--log", "{log}"}, nullptr},
  };
  const std::vector<std::string> letters = {"-Q", "-S", "-R", "-M", "200", "-O", "sys"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      Tree tree;
      std::vector<int> codes;  // one per run
      std::string out;         // with --silent, what the runs showed
      size_t log_lines = 0;
    };
    const auto outcome = [&](const std::vector<std::vector<std::string>>& runs) {
      auto root = copy();
      if (c.prepare) c.prepare(root->path());
      TempDir logs;
      RunOptions options;
      options.cwd = root->path();
      Outcome o;
      for (const std::vector<std::string>& tail : runs) {
        std::vector<std::string> line = letters;
        for (const std::string& option : c.options) line.push_back(option == "{log}" ? logs / "kelpie.log" : option);
        line.insert(line.end(), tail.begin(), tail.end());
        RunResult r = run(line, options);
        o.codes.push_back(r.exit_code);
        o.out += r.out;
      }
      o.tree = snapshot(root->path());
      if (std::filesystem::exists(logs / "kelpie.log")) {
        const Bytes log = read_bytes(logs / "kelpie.log");
        o.log_lines = size_t(std::count(log.begin(), log.end(), '\n'));
      }
      return o;
    };
    std::vector<std::vector<std::string>> alone_runs;
    for (int n : numbers_of_areas()) alone_runs.push_back({std::to_string(n)});
    const Outcome alone = outcome(alone_runs);
    int first_failure = 0;
    for (int code : alone.codes)
      if (first_failure == 0) first_failure = code;
    const Outcome listed = outcome({{"--areas", "300,16,3,2,1", "--jobs", "2"}});
    const Outcome all = outcome({{"--all"}});
    EXPECT_EQ("", first_difference(alone.tree, listed.tree));
    EXPECT_EQ("", first_difference(alone.tree, all.tree));
    EXPECT_EQ(std::vector<int>{first_failure}, listed.codes);
    EXPECT_EQ(std::vector<int>{first_failure}, all.codes);
    if (c.options[0] == "--silent") {
      // Silent where every area ends with 0; shown whole where one does not.
      EXPECT_EQ(first_failure == 0, alone.out.empty()) << alone.out;
      EXPECT_EQ(first_failure == 0, all.out.empty()) << all.out;
      EXPECT_EQ(first_failure == 0, listed.out.empty()) << listed.out;
    }
    if (c.options[0] == "--log") {
      EXPECT_EQ(kAreas.size(), alone.log_lines);
      EXPECT_EQ(kAreas.size() + 1, all.log_lines);
      EXPECT_EQ(kAreas.size() + 1, listed.log_lines);
    }
  }
}

}  // namespace
