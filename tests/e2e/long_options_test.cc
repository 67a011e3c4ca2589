// Whole runs with the long options: the answers of --help and --version,
// the refusal of the others, and the line --log appends for every run.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/fault.h"
#include "tests/e2e/e2e.h"

namespace {


std::string text_of(const std::string& path) {
  Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Splits at newlines and drops them, so a last line counts with or without its newline, and an
// empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `text` has the shape of `pattern`, in which '9' stands for any digit,
// '+' for a sign and '*' for one digit or more.
bool has_shape(const std::string& text, const std::string& pattern) {
  // `t` is the place in `text` that the next pattern character must match. For example, "0.012s"
  // has the shape "*.999s": '*' takes the "0", then the point, three digits and the 's' are
  // matched one by one.
  size_t t = 0;
  for (char p : pattern) {
    // The run of digits is taken whole and never given back, so a '9' right after a '*' could not
    // match. A pattern needs some other character between them.
    if (p == '*') {
      size_t start = t;
      while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
      if (t == start) return false;
    } else if (t == text.size()) {
      // The text ended before the pattern did. This test must come before the next one, which
      // reads text[t].
      return false;
    } else if (p == '9' ? !std::isdigit(static_cast<unsigned char>(text[t])) : p == '+' ? text[t] != '+' && text[t] != '-' : text[t] != p) {
      return false;
    } else {
      ++t;
    }
  }
  // Anything left over after the pattern is a mismatch too, so a stamp or a time with something
  // stuck to its end fails.
  return t == text.size();
}

// One log line: the time stamp first, then key=value fields in a fixed order.
struct LogLine {
  std::string when;
  // Kept beside the map because the map sorts its keys and holds each one once; only this list
  // still shows the order of the fields and a field written twice.
  std::vector<std::string> keys;
  std::map<std::string, std::string> field;
};

// parse_log_line compares this whole list with the keys of a line, so a field added, dropped or
// moved in the log fails every test that parses one until the list is changed with it.
const std::vector<std::string> kLogKeys = {"run",      "area",      "number",    "dir",  "found",
                                           "deleted",  "renamed",   "relinked",  "LASTREAD",
                                           "USER.DAT", "LREAD.DAT", "exit",      "result", "time"};

LogLine parse_log_line(const std::string& line) {
  LogLine parsed;
  std::istringstream in(line);
  in >> parsed.when;
  // Fields are split at white space, which works only while no value holds any. The log writes a
  // space in a name as %20, as the "Missing Dir" case below expects.
  for (std::string word; in >> word;) {
    size_t equals = word.find('=');
    EXPECT_NE(std::string::npos, equals) << word;
    // EXPECT only records the failure, so the word has to be skipped here; with `equals` at npos
    // there is no key to cut out.
    if (equals == std::string::npos) continue;
    parsed.keys.push_back(word.substr(0, equals));
    // The cut is at the first '=', so a value may hold further ones. If a key comes twice, the
    // last value stays here, while `keys` keeps both.
    parsed.field[word.substr(0, equals)] = word.substr(equals + 1);
  }
  EXPECT_EQ(kLogKeys, parsed.keys) << line;
  EXPECT_TRUE(has_shape(parsed.when, "9999-99-99T99:99:99+99:99")) << parsed.when;
  // Should "time" be missing, operator[] makes an empty value, which fails at the '*' for want of
  // a digit; the test reports it and goes on.
  EXPECT_TRUE(has_shape(parsed.field["time"], "*.999s")) << line;
  return parsed;
}

// Takes for granted that the output starts with the banner and cuts by its length alone. The tests
// that put kBanner in front again and compare whole outputs are what check the banner's text.
std::string usage_of(const std::string& no_arguments_output) { return no_arguments_output.substr(kBanner.size()); }

// The usage after a refused long option: its last line, which names four of
// the long options, gives way to the list of them all.
std::string refusal_usage_of(const std::string& usage) {
  const std::string four = "Long options: --dry-run, --log FILE, --help, --version (see KELPIE --help)\n";
  // The size is compared first because the subtraction after it would wrap around on a shorter
  // text. A usage with another ending gives "?", which makes the comparisons in the caller fail
  // instead of passing on a wrong text.
  if (usage.size() < four.size() || usage.compare(usage.size() - four.size(), four.size(), four) != 0) return "?";
  return usage.substr(0, usage.size() - four.size()) +
         "Long options: --dry-run, --log FILE, --silent, --user-file PATH, --no-user-file,\n"
         "  --max-messages N, --archive DIR, --all, --areas LIST, --jobs N, --check,\n"
         "  --repair, --help, --version (see KELPIE --help)\n";
}

// The area is the smallest on which each count of the log is 1. With -S -R, message 2 is deleted,
// 4 is renamed to 2, the reply link in 1 that named 4 must now name 2, and so must the one
// LASTREAD pointer that named 4.
class LongOptions : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(path("area"));
    write_message(path("area"), "1.MSG", {0, 0, 0, 4, ""});       // 4 replies to it
    write_message(path("area"), "2.MSG", {0, 0, 0x0008, 0, ""});  // sent
    // There is no message 3: the area has a hole in its numbers even before the sent message goes.
    write_message(path("area"), "4.MSG", {0, 1, 0, 0, ""});
    // Two pointers, of which only the first names a message that gets a new number, hence
    // LASTREAD=1 in the log and not 2.
    write_bytes(path("area/LASTREAD"), words({4, 1}));
  }
  // The log file's one line, parsed; the file is then removed.
  LogLine only_line(const std::string& log) {
    std::vector<std::string> lines = lines_of(text_of(log));
    // An EXPECT and not an ASSERT, since an ASSERT can't be used in a function that returns a
    // value. The last line of this function therefore has to cope with an empty list.
    EXPECT_EQ(1u, lines.size()) << text_of(log);
    // Callers compare the whole tree with an earlier snapshot or with a run that had no log, so
    // they must call this first: a log file still there would count as a difference.
    std::filesystem::remove(log);
    return parse_log_line(lines.empty() ? "" : lines[0]);
  }
};

TEST_F(LongOptions, HelpAndVersionAnswerAndTouchNothing) {
  // The usage comes from a run without arguments, so the cases below check that --help prints that
  // same text and then the long options.
  const std::string usage = usage_of(run({}).out);
  const std::string long_option_help =
      "\n"
      "--dry-run ....... Show every change the run would make, and make none\n"
      "--log FILE ...... Append one line on the run to FILE (also --log=FILE)\n"
      "--silent ........ Print nothing unless the run fails; then print all of it\n"
      "--user-file PATH  USER.DAT where it lies (default: in the current directory)\n"
      "--no-user-file .. The system has no USER.DAT: renumber without it\n"
      "--max-messages N  As -M, past its 4500: 100 to 32767 messages\n"
      "--archive DIR ... Keep every message file the run deletes under DIR first,\n"
      "                  as DIR/area/YYYY-MM-DD/name (also --archive=DIR)\n"
      "--help .......... Show this text and stop\n"
      "--version ....... Show the versions and the formats read, and stop\n"
      "--all ........... Maintain every area of the system directory (-O): its\n"
      "                  SYSTEM??.DAT, or with -2 the areas of NUMBER.MDX\n"
      "--areas LIST .... Maintain the areas of LIST: numbers, tags or directories,\n"
      "                  separated by commas (also --areas=LIST)\n"
      "--jobs N ........ With --all or --areas, up to N areas at once (also --jobs=N)\n"
      "--check ......... Report each defect of the areas and their pointer files,\n"
      "                  one to a line, and change nothing (exit 13 on any)\n"
      "--repair ........ As --check, then mend what has one safe answer\n"
      "Long options may be given anywhere on the line, in any letter case; any\n"
      "other argument that starts with \"--\" is an error.\n"
      "\n"
#ifdef _WIN32
      // Written for cmd.exe and Task Scheduler.
      "Every area every night with its stored options (-W), from Task Scheduler\n"
      "(Start in: the system's directory, which holds USER.DAT):\n"
      "  kelpie -Q --log \"C:\\BBS\\kelpie.log\" -O \"C:\\BBS\\ILEX\" -A --all\n"
      "Quote with double quotes; a quoted path must not end in a backslash\n"
      "(\"C:\\ILEX\" or C:\\ILEX\\, not \"C:\\ILEX\\\").\n";
#else
      "Every area every night with its stored options (-W), in one cron line:\n"
      "  cd /srv/bbs && kelpie -Q --log /var/log/kelpie.log -O /srv/bbs/ILEX -A --all\n";
#endif
  EXPECT_NE(std::string::npos, usage.find("\nLong options: --dry-run, --log FILE, --help, --version"));
  // The package's version and the formats read come before the banner's line.
  const std::string version =
      "kelpie 1.20.00-2\n"
      "Reads: message files n.MSG (190-byte header), LASTREAD, USER.DAT, ECHO.CTL,\n"
      "  SYSTEM??.DAT (Ilex before 1.20); with -2 SYSMSG.DAT, NUMBER.MDX and\n"
      "  LREAD.DAT (Ilex 1.20); KELPIE.DAT; its journal KELPIE.JNL version 1\n"
      "KELPIE 1.20.00 Oct 23 1990\n";
  // One snapshot serves all the cases, as each must leave the tree exactly as it found it.
  Tree before = snapshot(dir_.path());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Several cases also ask for real work, -S -R on the area, or hold arguments that are refused
  // elsewhere, such as --bogus and -D0. The answer has to win over both, wherever it stands on the
  // line and in any letter case.
  std::vector<Case> cases = {
      {{"--help"}, kBanner + usage + long_option_help},
      {{"-S", "-R", "area", "--HELP", "--log", "run.log"}, kBanner + usage + long_option_help},
      {{"--help", "--bogus", "-D0"}, kBanner + usage + long_option_help},
      {{"--version"}, version},
      {{"--dry-run", "-S", "-R", "--Version", "area", "--log=run.log"}, version},
  };
#ifdef _WIN32
  // As Windows programs answer them.
  cases.push_back({{"/?"}, kBanner + usage + long_option_help});
  cases.push_back({{"-S", "-?", "area"}, kBanner + usage + long_option_help});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, snapshot(dir_.path()));  // no log file either
  }
}

TEST_F(LongOptions, OthersAreRefusedAfterTheBannerAndChangeNothing) {
  const std::string usage = refusal_usage_of(usage_of(run({}).out));
  // The refusal's usage names every long option that --help describes.
  std::istringstream help(run({"--help"}).out);
  int described = 0;
  for (std::string line; std::getline(help, line);) {
    // An option's description starts at the margin; the lines that continue it are indented and so
    // are not counted.
    if (line.rfind("--", 0) != 0) continue;
    ++described;
    // The search starts past the two dashes and ends the name at a space or at the dots that fill
    // the line: "--log FILE ......" gives "--log".
    const std::string option = line.substr(0, line.find_first_of(" .", 2));
    const size_t at = usage.find(" " + option);
    // The character after the name must end it, or "--log" would be satisfied by a longer option
    // such as "--logfile". The 1 is for the space searched for in front. strchr also finds the
    // terminating zero, so a name at the very end of the usage counts as well.
    EXPECT_TRUE(at != std::string::npos && std::strchr(" ,\n", usage[at + 1 + option.size()]))
        << option << " in " << usage;
  }
  // A lower bound, so that the loop can't pass by finding no descriptions at all.
  EXPECT_LE(11, described);
  Tree before = snapshot(dir_.path());
  const struct {
    std::vector<std::string> args;
    // What stands between the banner and the usage. It repeats the option as typed, letter case
    // included, and only the first wrong one is named. A value is taken from the next argument
    // even if that looks like an option: "--max-messages -M" complains of -M.
    std::string line;
  } cases[] = {
      {{"--dryrun", "-S", "-R", "area"}, "Unknown option --dryrun\n"},
      {{"-S", "-R", "area", "--dry_run"}, "Unknown option --dry_run\n"},
      {{"--dry-run=yes", "-S", "-R", "area"}, "Unknown option --dry-run=yes\n"},
      {{"-S", "--", "area"}, "Unknown option --\n"},
      {{"--Help=me", "area"}, "Unknown option --Help=me\n"},
      {{"--logfile", "x", "area"}, "Unknown option --logfile\n"},
      {{"--first", "--second"}, "Unknown option --first\n"},
      {{"-S", "-R", "area", "--log"}, "No file given for --log\n"},
      {{"--LOG=", "-S", "-R", "area"}, "No file given for --LOG=\n"},
      // The table stops at the highest number a message file can name.
      {{"--max-messages", "99", "area"}, "Not a number from 100 to 32767 for --max-messages: 99\n"},
      {{"--max-messages=32768", "area"}, "Not a number from 100 to 32767 for --max-messages: 32768\n"},
      {{"--Max-Messages=65535", "area"}, "Not a number from 100 to 32767 for --max-messages: 65535\n"},
      {{"--max-messages", "-M", "area"}, "Not a number from 100 to 32767 for --max-messages: -M\n"},
      {{"--max-messages=2e4", "area"}, "Not a number from 100 to 32767 for --max-messages: 2e4\n"},
      {{"-S", "area", "--max-messages"}, "No number given for --max-messages\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(8, r.exit_code);
    // The refusal goes to standard output, in one piece with banner and usage, so the whole output
    // is compared and not searched.
    EXPECT_EQ(kBanner + c.line + usage, r.out);
    EXPECT_EQ(before, snapshot(dir_.path()));
  }
  // In a dry run the refusal follows the dry run's line; a log records it.
  RunResult r = run({"--dry-run", "--log", "run.log", "--x", "area"});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_EQ(kBanner + "Dry run: nothing will be changed\nUnknown option --x\n" + usage, r.out);
  // Has to come before the snapshot below, because it removes run.log.
  LogLine line = only_line(path("run.log"));
  EXPECT_EQ("dry", line.field["run"]);
  EXPECT_EQ("8", line.field["exit"]);
  EXPECT_EQ("usage", line.field["result"]);
  EXPECT_EQ(before, snapshot(dir_.path()));
}

TEST_F(LongOptions, TheLogHasOneLineForEveryRun) {
  // The record says AREA while the directory is called "area", so the cases that look up area 5
  // also depend on names being matched in any letter case.
  write_bytes(path("SYSTEM05.DAT"), system_record("AREA"));
  Bytes user(1024, 0);  // one user, whose pointer of area 5 names message 4
  // Byte 266 is the low half of a 16-bit number stored low byte first; the high half is already 0.
  user[256 + 2 * 5] = 4;
  write_bytes(path("USER.DAT"), user);
  const struct {
    std::vector<std::string> args;
    int exit_code;
    // A "-" stands for something that was not done or does not apply, and differs from "0": with
    // -T 2 no message is deleted, which is "0", but LASTREAD is "-".
    std::map<std::string, std::string> fields;  // those that this case pins down; {area}: the area's directory
    std::string missing = "";                   // a file taken away first
  } cases[] = {
      {{"-S", "-R", "area"}, 0,
       {{"run", "real"}, {"area", "area"}, {"number", "-"}, {"dir", "{area}"}, {"found", "3"}, {"deleted", "1"},
        {"renamed", "1"}, {"relinked", "1"}, {"LASTREAD", "1"}, {"USER.DAT", "-"}, {"LREAD.DAT", "-"},
        {"result", "done"}}},
      {{"--dry-run", "-S", "-R", "area"}, 0,
       {{"run", "dry"}, {"dir", "{area}"}, {"found", "3"}, {"deleted", "1"}, {"renamed", "1"}, {"relinked", "1"},
        {"LASTREAD", "1"}, {"result", "done"}}},
      {{"-S", "-R", "-T", "2", "area"}, 0,
       {{"run", "real"}, {"found", "3"}, {"deleted", "0"}, {"renamed", "0"}, {"LASTREAD", "-"}, {"result", "threshold"}}},
      {{"-S", "-R", "-O", ".", "5"}, 0,
       {{"area", "5"}, {"number", "5"}, {"dir", "{area}"}, {"found", "3"}, {"deleted", "1"}, {"LASTREAD", "1"},
        {"USER.DAT", "1"}, {"result", "done"}}},
      {{"-S", "-R", "-O", ".", "5"}, 9,
       {{"number", "5"}, {"found", "3"}, {"deleted", "0"}, {"USER.DAT", "-"}, {"result", "refused"}}, "USER.DAT"},
      {{}, 8, {{"area", "-"}, {"number", "-"}, {"dir", "-"}, {"found", "0"}, {"result", "usage"}}},
      {{"-D0", "area"}, 8, {{"run", "real"}, {"result", "usage"}}},
      {{"-S", "Missing Dir"}, 5, {{"area", "Missing%20Dir"}, {"dir", "MISSING%20DIR"}, {"result", "no-directory"}}},
      {{"-O", ".", "7"}, 3, {{"area", "7"}, {"number", "7"}, {"dir", "-"}, {"result", "lookup-failed"}}},
      {{"-O", ".", "-S", "-W", "5"}, 4, {{"number", "5"}, {"found", "0"}, {"result", "parameters-written"}}},
  };
  RunOptions options;
  options.faketime = "2026-12-22 12:00:00";
  // In the TZ notation of POSIX the number is what must be added to local time to get UTC, so +5
  // lies west of Greenwich and is logged as -05:00.
  options.env = {{"TZ", "EST+5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The same run without and with the log, each on a fresh copy.
    TempDir plain_copy, logged_copy;
    // A run may change its tree, so the two runs can't share one; both copies start from the
    // untouched fixture, which also keeps the cases independent of each other.
    std::filesystem::copy(dir_.path(), plain_copy.path(), std::filesystem::copy_options::recursive);
    std::filesystem::copy(dir_.path(), logged_copy.path(), std::filesystem::copy_options::recursive);
    if (!c.missing.empty()) {
      std::filesystem::remove(plain_copy / c.missing);
      std::filesystem::remove(logged_copy / c.missing);
    }
    options.cwd = plain_copy.path();
    RunResult plain = run(c.args, options);
    // The name is relative and so lands in the copy's own directory. The case without arguments
    // then has --log alone, and must still end as a run without arguments does.
    std::vector<std::string> args = {"--log=kelpie.log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    options.cwd = logged_copy.path();
    RunResult logged = run(args, options);
    EXPECT_EQ(c.exit_code, logged.exit_code);
    EXPECT_EQ(plain.out, logged.out);  // the run's output does not change
    // A hint may name the copy's own directory.
    auto in_copy = [](std::string text, const std::string& dir) {
      // The resolved path is what gets replaced, as the temporary directory may be reached through
      // a symbolic link.
      const std::string real = std::filesystem::canonical(dir).string();
      for (size_t at; (at = text.find(real)) != std::string::npos;) text.replace(at, real.size(), "{copy}");
      return text;
    };
    EXPECT_EQ(in_copy(plain.err, plain_copy.path()), in_copy(logged.err, logged_copy.path()));
    // Reads the log and takes it away, without which the trees compared next would differ by that
    // file.
    LogLine line = only_line(logged_copy / "kelpie.log");
    EXPECT_EQ(snapshot(plain_copy.path()), snapshot(logged_copy.path()));
    // The faked local time, which still runs, and the offset of the zone TZ names.
    EXPECT_EQ("2026-12-22T12:00:0", line.when.substr(0, 18)) << line.when;
    EXPECT_EQ("-05:00", line.when.substr(line.when.size() - 6)) << line.when;
    EXPECT_EQ(std::to_string(c.exit_code), line.field["exit"]);
    // The log gives the directory as a full path with links resolved, whatever form the argument
    // had.
    const std::string area_dir = std::filesystem::canonical(logged_copy / "area").string();
    for (const auto& [key, value] : c.fields) EXPECT_EQ(value == "{area}" ? area_dir : value, line.field[key]) << key;
  }
}

TEST_F(LongOptions, LinesAreAppendedAndNeverMix) {
  const std::string log = path("kelpie.log");
  // Would be lost if a run opened the log by emptying it.
  write_text(log, "an earlier line\n");
  std::vector<std::thread> runs;
  // All eight are dry runs, so they can share one area and each still finds three messages.
  for (int i = 0; i < 8; ++i) runs.emplace_back([&] { run({"--log", log, "--dry-run", "-S", "area"}); });
  for (std::thread& t : runs) t.join();
  std::vector<std::string> lines = lines_of(text_of(log));
  // The earlier line and one for each of the eight runs. An ASSERT, as the next lines index into
  // the list.
  ASSERT_EQ(9u, lines.size());
  EXPECT_EQ("an earlier line", lines[0]);
  // Two lines run into each other would show as a wrong list of keys or a bad time stamp in
  // parse_log_line.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ("3", parse_log_line(lines[i]).field["found"]);
}

TEST_F(LongOptions, TheLogIsNamedAsEveryPathIs) {
  // A DOS path: drive, backslashes, directories found in any letter case;
  // a new file keeps the case it is given.
  make_dir(path("logs"));
  RunOptions options;
  options.env = {{"KELPIE_DRIVE_C", dir_.path()}};
  RunResult r = run({"--log", "C:\\LOGS\\Kelpie.Log", "--dry-run", "-S", "area"}, options);
  EXPECT_EQ(0, r.exit_code);
  // "LOGS" has led to the directory "logs" that was there, and no second one was needed; the new
  // file has its capitals as given.
  EXPECT_EQ((std::vector<std::string>{"Kelpie.Log"}), list_dir(path("logs")));
  // The whole file is parsed as one line, so a second line would fail through its repeated keys.
  EXPECT_EQ("3", parse_log_line(text_of(path("logs/Kelpie.Log"))).field["found"]);
  // Without the drive's mapping there is no such file.
  r = run({"--log", "D:\\kelpie.log", "--dry-run", "-E", ".", "-S", "area"});
  // A log that can't be opened is reported on standard error only; the run keeps its exit code.
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(
      "kelpie: AREA is not in .\\ECHO.CTL; maintained as a plain directory, without USER.DAT\n"
      "kelpie: drive D: is not mapped; set KELPIE_DRIVE_D to the directory that holds it\n"
      "kelpie: can't append to D:\\kelpie.log: No such file or directory\n",
      r.err);
}

TEST_F(LongOptions, AFailedWriteOfTheLineIsReported) {
  // The run itself writes nothing before it ends with the usage text, so the
  // first write is the log's.
  const std::string log = path("kelpie.log");
  RunOptions options;
  options.cwd = dir_.path();
  // Started the same way as the run below but with nothing armed, so the two outputs differ only
  // by what the fault does.
  RunResult plain = run_in_child({}, options, [] {});
  RunResult r = run_in_child({"--log", log}, options, [] { arm_fault(HostCall::write, 1, EIO); });
  EXPECT_EQ(8, r.exit_code);
  EXPECT_EQ(plain.out, r.out);
  EXPECT_EQ("kelpie: can't append to " + log + ": Input/output error\n", r.err);
  EXPECT_EQ(Bytes{}, read_bytes(log));  // made, and left empty
}

TEST_F(LongOptions, ALogThatCannotBeWrittenChangesNothingElse) {
  make_dir(path("a directory"));
  const struct {
    // The text of the system error that ends the message. The first two logs fail when they are
    // opened; /dev/full opens normally and fails at the write, so both ways of failing are
    // covered.
    std::string log, error;
  } cases[] = {
      {path("no such directory/kelpie.log"), "No such file or directory"},
      {path("a directory"), "Is a directory"},
      {"/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    TempDir copy;
    std::filesystem::copy(path("area"), copy / "area", std::filesystem::copy_options::recursive);
    RunOptions options;
    options.cwd = copy.path();
    RunResult plain = run({"-S", "-R", "area"}, options);
    // The first run has already deleted and renamed messages, so the area is laid out afresh. It
    // keeps the same path, which lets the two standard errors be compared without replacing
    // directory names.
    std::filesystem::remove_all(copy / "area");
    std::filesystem::copy(path("area"), copy / "area", std::filesystem::copy_options::recursive);
    RunResult r = run({"-S", "-R", "--log", c.log, "area"}, options);
    EXPECT_EQ(plain.exit_code, r.exit_code);
    EXPECT_EQ(plain.out, r.out);
    // The complaint about the log comes after everything the run itself had to say.
    EXPECT_EQ(plain.err + "kelpie: can't append to " + c.log + ": " + c.error + "\n", r.err);
    // The maintenance was carried out in spite of the log: message 2 is gone and the former 4 has
    // its number.
    EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "LASTREAD"}), list_dir(copy / "area"));
  }
}

}  // namespace
