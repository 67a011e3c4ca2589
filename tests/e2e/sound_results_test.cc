// Whole runs where a plain reading of the fields would give a wrong result:
// reply links after renumbering, message headers without a date, numbers
// that do not fit a 16-bit word, and -W and -A without what they need.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/e2e/e2e.h"

namespace {

const std::string kDryRun = "Dry run: nothing will be changed\n";
const std::string kQuietByDirectory = " not found.....\nChecking:\n";

// A file of a fixture area: a message with its links, or (unreadable) a
// file too short to hold a header.
struct FileSpec {
  std::string name;
  int16_t reply_to = 0, next_reply = 0;
  uint16_t attribute = 0;  // 0x0008: sent, so -S deletes it
  bool unreadable = false;
};

// What a file holds after the run: the message first written as `from`,
// with these links.
struct AfterSpec {
  std::string name, from;
  int16_t reply_to, next_reply;
};

using Tree = std::map<std::string, Bytes>;

class SoundResults : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(area_);
    make_dir(path("sys"));
  }

  std::string file(const std::string& name) const { return area_ + "/" + name; }

  // Every file under the test's directory, by its path there.
  Tree tree() const {
    Tree t;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file())
        t[std::filesystem::relative(e.path(), dir_.path()).generic_string()] = read_bytes(e.path());
    return t;
  }

  Tree write_area(const std::vector<FileSpec>& files) {
    Tree written;
    for (const FileSpec& f : files) {
      if (f.unreadable) {
        written[f.name] = Bytes(100, 0x55);
        write_bytes(file(f.name), written[f.name]);
        continue;
      }
      MessageFields fields;
      fields.reply_to = f.reply_to;
      fields.next_reply = f.next_reply;
      fields.attribute = f.attribute;
      fields.text = "Text first written as " + f.name;
      written[f.name] = write_message(area_, f.name, fields);
    }
    return written;
  }

  // The output of a run with no arguments, less the banner.
  std::string usage() { return run({}).out.substr(kBanner.size()); }
  std::string option_error(char letter) {
    return kBanner + kProcessing + kBanner + "\nError detected in command option: " + letter + "\n" + usage();
  }

  std::string area_ = dir_ / "area";
};

// Links up (to a later message) and down, to a deleted message, to a missing
// number, to an unreadable file, in an ordinary area (named by directory)
// and in an echomail area (area 5, by number).
TEST_F(SoundResults, RelinkingNamesTheSurvivorOrNothing) {
  const struct {
    const char* name;
    bool echomail;
    std::vector<std::string> options;
    std::vector<FileSpec> before;
    std::string planned;  // the dry run's lines between "Checking:" and the last-read lines
    std::vector<AfterSpec> after;
    std::vector<std::string> left;  // files that stay as they were
    std::string failure = "";       // a line of a failed change, which makes the exit code 11
  } cases[] = {
      {"ordinary area",
       false,
       {"-S", "-R"},
       {{"1.MSG", 0, 4},
        {"2.MSG", 0, 0, 0x0008},
        {"4.MSG", 1, 7},     // down and up, to survivors
        {"5.MSG", 2, 6},     // to the deleted 2 and the missing 6, both names a survivor takes
        {"7.MSG", 9, 5},     // to the unreadable 9, which keeps its name; down to 5
        {"8.MSG", 8, 30},    // to itself; to a number never there
        {"9.MSG", 0, 0, 0, true}},
       "Would delete AREA\\2.MSG\n"
       "Would relink AREA\\1.MSG: reply to 0, next reply 2\n"
       "Would rename AREA\\4.MSG to AREA\\2.MSG\n"
       "Would relink AREA\\2.MSG: reply to 1, next reply 4\n"
       "Would rename AREA\\5.MSG to AREA\\3.MSG\n"
       "Would relink AREA\\3.MSG: reply to 0, next reply 0\n"
       "Would rename AREA\\7.MSG to AREA\\4.MSG\n"
       "Would relink AREA\\4.MSG: reply to 9, next reply 3\n"
       "Would rename AREA\\8.MSG to AREA\\5.MSG\n"
       "Would relink AREA\\5.MSG: reply to 5, next reply 0\n",
       {{"1.MSG", "1.MSG", 0, 2}, {"2.MSG", "4.MSG", 1, 4}, {"3.MSG", "5.MSG", 0, 0}, {"4.MSG", "7.MSG", 9, 3},
        {"5.MSG", "8.MSG", 5, 0}},
       {"9.MSG"}},
      {"ordinary area with -F",
       false,
       {"-S", "-F", "-R"},
       {{"1.MSG", 0, 4}, {"2.MSG", 0, 0, 0x0008}, {"4.MSG", 1, 7}, {"5.MSG", 2, 6}, {"7.MSG", 9, 5}},
       "Would delete AREA\\2.MSG\n"
       "Would rename AREA\\4.MSG to AREA\\2.MSG\n"
       "Would rename AREA\\5.MSG to AREA\\3.MSG\n"
       "Would rename AREA\\7.MSG to AREA\\4.MSG\n",
       {{"1.MSG", "1.MSG", 0, 4}, {"2.MSG", "4.MSG", 1, 7}, {"3.MSG", "5.MSG", 2, 6}, {"4.MSG", "7.MSG", 9, 5}},
       {}},
      {"echomail area",
       true,
       {"-S", "-R"},
       {{"1.MSG", 6, 4},  // message 1: reply to the highest survivor not above 6, next reply exactly 4
        {"2.MSG", 0, 0, 0x0008},
        {"3.MSG", 1, 5},  // down to message 1, which keeps its name; up to a survivor
        {"4.MSG", 2, 3},  // to the deleted 2; down to a survivor
        {"5.MSG", 9, 7},  // to two numbers never there
        {"8.MSG", 4, 2}},
       "Would delete AREA\\2.MSG\n"
       "Would relink AREA\\1.MSG: reply to 4, next reply 3\n"
       "Would rename AREA\\3.MSG to AREA\\2.MSG\n"
       "Would relink AREA\\2.MSG: reply to 1, next reply 4\n"
       "Would rename AREA\\4.MSG to AREA\\3.MSG\n"
       "Would relink AREA\\3.MSG: reply to 0, next reply 2\n"
       "Would rename AREA\\5.MSG to AREA\\4.MSG\n"
       "Would relink AREA\\4.MSG: reply to 0, next reply 0\n"
       "Would rename AREA\\8.MSG to AREA\\5.MSG\n"
       "Would relink AREA\\5.MSG: reply to 3, next reply 0\n",
       {{"1.MSG", "1.MSG", 4, 3}, {"2.MSG", "3.MSG", 1, 4}, {"3.MSG", "4.MSG", 0, 2}, {"4.MSG", "5.MSG", 0, 0},
        {"5.MSG", "8.MSG", 3, 0}},
       {}},
      {"echomail area whose message 1 is unreadable",
       true,
       {"-S", "-R"},
       {{"1.MSG", 0, 0, 0, true}, {"2.MSG", 0, 0, 0x0008}, {"3.MSG", 1, 2}, {"4.MSG", 3, 1}},
       "Would delete AREA\\2.MSG\n"
       "Can't open AREA\\1.MSG\n"
       "Would rename AREA\\3.MSG to AREA\\2.MSG\n"
       "Would relink AREA\\2.MSG: reply to 1, next reply 0\n"
       "Would rename AREA\\4.MSG to AREA\\3.MSG\n"
       "Would relink AREA\\3.MSG: reply to 2, next reply 1\n",
       {{"2.MSG", "3.MSG", 1, 0}, {"3.MSG", "4.MSG", 2, 1}},
       {"1.MSG"},
       "Can't open AREA\\1.MSG\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(area_);
    std::filesystem::remove_all(path("sys"));
    make_dir(area_);
    make_dir(path("sys"));
    Tree written = write_area(c.before);
    write_bytes(file("LASTREAD"), words({1}));
    std::vector<std::string> args = {"-Q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string opening = kQuietByDirectory;
    std::string pointers = "Would update AREA\\LASTREAD: 0 of 1 pointers change\n";
    if (c.echomail) {
      write_bytes(path("sys/SYSTEM05.DAT"), system_record("AREA", true));
      write_bytes(path("USER.DAT"), Bytes());
      args.insert(args.end(), {"-O", "sys", "5"});
      opening = "Checking:\n";
      pointers = "Would update AREA\\LASTREAD: 1 of 1 pointers change\n\nWould update USER.DAT: 0 of 0 pointers change\n";
    } else {
      args.push_back("area");
    }
    Tree before = tree();

    std::vector<std::string> dry = {"--dry-run"};
    dry.insert(dry.end(), args.begin(), args.end());
    const int exit_code = c.failure.empty() ? 0 : 11;
    RunResult r = run(dry);
    EXPECT_EQ(exit_code, r.exit_code);
    EXPECT_EQ(kBanner + kDryRun + kProcessing + opening + c.planned + pointers, r.out);
    EXPECT_EQ(before, tree()) << "the dry run changed nothing";

    r = run(args);
    EXPECT_EQ(exit_code, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + opening + c.failure + (c.echomail ? "\n" : ""), r.out);
    Tree expected = before;
    for (const auto& f : c.before) expected.erase("area/" + f.name);
    for (const std::string& name : c.left) expected["area/" + name] = written[name];
    for (const AfterSpec& a : c.after) {
      Bytes bytes = written[a.from];
      put_i16(&bytes[184], a.reply_to);
      put_i16(&bytes[188], a.next_reply);
      expected["area/" + a.name] = bytes;
    }
    expected["area/LASTREAD"] = words({c.echomail ? 0 : 1});
    EXPECT_EQ(expected, tree());
  }
}

// Messages without a date beside dated ones, under -D30 on 22 December 2026
// (the cut-off is 22 November): only the old dated one goes.
TEST_F(SoundResults, AMessageWithoutADateIsNotOld) {
  RunOptions options;
  options.faketime = "2026-12-22 12:00:00";
  options.env = {{"TZ", "UTC"}};
  const struct {
    const char* name;
    uint16_t date;
    bool deleted;
  } messages[] = {
      {"1.MSG", dos_date(2026, 12, 20), false}, {"2.MSG", 0, false},
      {"3.MSG", dos_date(2026, 11, 21), true},  {"4.MSG", dos_date(2026, 13, 1), false},
      {"5.MSG", dos_date(2026, 11, 0), false},  {"6.MSG", dos_date(2026, 0, 9), false},
      {"7.MSG", dos_date(2026, 11, 22), false},  // the cut-off day itself
  };
  const struct {
    std::vector<std::string> args;
    std::string tail;  // the output from the sort on
  } cases[] = {
      {{"-V", "-D30", "area"},
       "Sorting message array...\n"
       "Marking old messages....\n"
       "Kill older than: 11-22-2026\n"
       "No date in AREA\\2.MSG; kept by the age rule\n"
       "No date in AREA\\4.MSG; kept by the age rule\n"
       "No date in AREA\\5.MSG; kept by the age rule\n"
       "No date in AREA\\6.MSG; kept by the age rule\n"
       "Counting messages to be killed....\n"
       "Killing 1 messages....\n"
       "Kill     3\r\n"},
      {{"-D30", "area"},
       "Sorting message array...\n"
       "Marking old messages....\n"
       "Kill older than: 11-22-2026\n"
       "Counting messages to be killed....\n"
       "Killing 1 messages....\n"},
      {{"-V", "-Q", "-D30", "area"}, kQuietByDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Tree written;
    for (const auto& m : messages) {
      MessageFields fields;
      fields.date = m.date;
      written[m.name] = write_message(area_, m.name, fields);
    }
    RunResult r = run(c.args, options);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(c.tail, last_bytes(r.out, c.tail.size()));
    for (const auto& m : messages) {
      SCOPED_TRACE(m.name);
      if (m.deleted) {
        EXPECT_FALSE(file_exists(file(m.name)));
      } else {
        EXPECT_EQ(written[m.name], read_bytes(file(m.name)));
      }
    }
  }
}

// Each number option and the bare area number at the edge of a 16-bit word
// and past it. Inside, the value means what it says; outside it is an error
// and nothing is read or changed (65541 would once have been area 5).
TEST_F(SoundResults, NumbersThatDoNotFitAWordAreErrors) {
  write_bytes(path("sys/SYSTEM05.DAT"), system_record("AREA"));
  write_bytes(path("USER.DAT"), Bytes());
  write_message(area_, "1.MSG", {dos_date(1980, 1, 1), 0, 0x0008, 0, ""});
  write_message(area_, "3.MSG", {dos_date(1980, 1, 1), 0, 0, 0, ""});
  write_bytes(file("LASTREAD"), words({3}));
  const Tree before = tree();

  const std::string opening = kBanner + kProcessing;
  const std::string scanned =
      "Checking messages in AREA\\\n"
      "Checking:\n"
      "Max message number found: 3\n"
      "Number of messages found: 2\n"
      "Sorting message array...\n";
  auto report_of = [](auto set) {
    Report report;
    set(report);
    report.message_path = "AREA\\";
    return no_echo_control("AREA\\") + report.text();
  };
  const std::string killing = "Counting messages to be killed....\nKilling 0 messages....\n";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // empty: the option error of `letter`
    char letter = '\0';
  } cases[] = {
      {{"-D32767", "area"}, 0,
       opening + report_of([](Report& r) { r.days = 32767; }) + scanned +
           "Marking old messages....\nKill older than: 04-06-1937\n" + killing},
      {{"-D32768", "area"}, 8, "", 'D'},
      {{"-D65536", "area"}, 8, "", 'D'},
      {{"-D65537", "area"}, 8, "", 'D'},  // once a single day
      {{"-D-32769", "area"}, 8, "", 'D'},
      {{"-N0,32767", "area"}, 0,
       opening + report_of([](Report& r) { r.keep_first = 0, r.keep_last = 32767; }) + scanned +
           "Marking messages after #0 and before the highest 32767 messages.....\n" + killing},
      {{"-N32767,1", "area"}, 0,
       opening + report_of([](Report& r) { r.keep_first = 32767, r.keep_last = 1; }) + scanned +
           "Marking messages after #32767 and before the highest 1 messages.....\n" + killing},
      {{"-N0,32768", "area"}, 8, "", 'N'},
      {{"-N0,65536", "area"}, 8, "", 'N'},
      {{"-N0,65537", "area"}, 8, "", 'N'},  // once the last 1
      {{"-N65537,1", "area"}, 8, "", 'N'},
      {{"-T32767", "area"}, 0,
       opening + report_of([](Report& r) { r.threshold = 32767; }) + scanned +
           "Counting messages to be killed....\nFewer than 32767 messages to delete (0) - terminating\n"},
      {{"-T32768", "area"}, 8, "", 'T'},
      {{"-T65536", "area"}, 8, "", 'T'},
      {{"-T65537", "area"}, 8, "", 'T'},
      {{"-M32767", "area"}, 0, opening + report_of([](Report&) {}) + scanned + killing},
      {{"-M-32768", "area"}, 0, opening + report_of([](Report&) {}) + scanned + killing},
      {{"-M32768", "area"}, 8, "", 'M'},
      {{"-M65536", "area"}, 8, "", 'M'},
      {{"-M65537", "area"}, 8, "", 'M'},
      {{"-M-32769", "area"}, 8, "", 'M'},
      {{"-Q", "-O", "sys", "32767"}, 3, opening + "Couldn't open sys\\SYSTEM7FFF.DAT!!\n"},
      {{"-Q", "-S", "-O", "sys", "32768"}, 8, opening + "Area number out of range: 32768\n"},
      {{"-Q", "-S", "-O", "sys", "65536"}, 8, opening + "Area number out of range: 65536\n"},
      {{"-Q", "-S", "-O", "sys", "65541"}, 8, opening + "Area number out of range: 65541\n"},
      {{"-Q", "-S", "-O", "sys", "00000000000000065541"}, 8,
       opening + "Area number out of range: 00000000000000065541\n"},
      {{"-Q", "-S", "-O", "sys", "00000000000000000005X"}, 0, opening + "Checking:\n"},  // area 5
  };
  RunOptions options;
  options.faketime = "2026-12-22 12:00:00";
  options.env = {{"TZ", "UTC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = run(c.args, options);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.out.empty() ? option_error(c.letter) : c.out, r.out);
    if (c.args.back() != "00000000000000000005X") {
      EXPECT_EQ(before, tree());
    }
  }
  // The last case did run on area 5: the sent message 1 is gone.
  EXPECT_FALSE(file_exists(file("1.MSG")));
}

// -W and -A store or replay the options of an area in KELPIE.DAT: without
// the system path (-O), or without an area number after the lookup, the run
// ends before anything is changed instead of maintaining the area.
TEST_F(SoundResults, WriteAndReplayNeedTheSystemPathAndAnAreaNumber) {
  write_bytes(path("sys/SYSTEM05.DAT"), system_record("AREA"));
  write_text(path("sys/ECHO.CTL"), "5 AREA\\ LISTED\r\n");
  write_bytes(path("USER.DAT"), Bytes());
  write_message(area_, "1.MSG", {0, 0, 0x0008, 0, ""});
  const Bytes three = write_message(area_, "3.MSG");
  write_bytes(file("LASTREAD"), words({3}));
  const Tree before = tree();

  const std::string opening = kBanner + kProcessing;
  const std::string no_path = "-W and -A need the Ilex system path (-O)\n";
  const std::string no_number = "-W and -A need an area number\n";
  Bytes record(10);
  put_i16(&record[0], 0x0040 | 0x0020 | 0x0010);
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    bool written;  // KELPIE.DAT holds the record of area 5 afterwards
  } cases[] = {
      {{"-S", "-K", "-R", "-W", "5"}, 8, opening + no_path, false},
      {{"-Q", "-S", "-R", "-A", "5"}, 8, opening + no_path, false},
      {{"-S", "-R", "-W", "-A", "area"}, 8, opening + no_path, false},
      {{"-S", "-R", "-W", "-O", "sys", "area"}, 3, opening + no_echo_control("AREA\\") + no_number, false},
      {{"-Q", "-S", "-R", "-A", "-O", "sys", "area"}, 3, opening + " not found.....\n" + no_number, false},
      {{"-Q", "-S", "-R", "-A", "-E", "sys", "-O", "sys", "UNLISTED"}, 3,
       opening + "UNLISTED\\ (UNLISTED) not found.....\n" + no_number, false},
      {{"-Q", "-S", "-R", "-W", "-O", "sys", "5"}, 4, opening + "Data written - KELPIE terminating\n", true},
      {{"-Q", "-S", "-R", "-W", "-E", "sys", "-O", "sys", "LISTED"}, 4,
       opening + "Data written - KELPIE terminating\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove(path("sys/KELPIE.DAT"));
    RunResult r = run(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    Tree expected = before;
    if (c.written) {
      Bytes file;
      for (int k = 0; k < 256; ++k) file.insert(file.end(), record.begin(), record.end());
      expected["sys/KELPIE.DAT"] = file;
    }
    EXPECT_EQ(expected, tree());
  }

  // -A with both: the stored options are replayed and the run goes on.
  std::filesystem::remove(path("sys/KELPIE.DAT"));
  ASSERT_EQ(4, run({"-Q", "-S", "-R", "-W", "-O", "sys", "5"}).exit_code);
  RunResult r = run({"-Q", "-A", "-O", "sys", "5"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(opening + "Checking:\n\n", r.out);  // the blank line ends the USER.DAT step
  EXPECT_EQ(three, read_bytes(file("1.MSG")));  // 1 deleted, 3 renumbered
  EXPECT_EQ(std::vector<std::string>({"1.MSG", "LASTREAD"}), list_dir(area_));
}

}  // namespace
