// Whole runs that end in the run control: usage, option errors, values too
// long, no area, missing directory, the settings report and KELPIE.DAT.
#include <cctype>
#include <string>

#include "platform/bytes.h"
#include "tests/e2e/e2e.h"

namespace {

// The text after the banner, which callers put in front themselves. It is compared whole, so the
// spelling, the dot leaders and the leading empty line all count.
std::string usage() {
  return "\n"
         "Use as KELPIE [-K] [-N #1 #2] [-D ##] [-S] [-M #] [-F] [-E path]\n"
         "     [-O path] [-T #] [-Q] [-V] [-R] [#|path|conf]\n"
         "\n"
         "-2 .............. Ilex 1.20!\n"
         "-K .............. Kill received messages\n"
         "-S .............. Delete messages that have already been sent\n"
         "-N #1 #2 ........ Keep the first #1 messages and the last #2 messages\n"
         "-D ## ........... Kill message more than ## days old\n"
         "-M # ............ Maximum number of messages to handle (100-4500)\n"
         "-F .............. Fast renum (don't relink message chains)\n"
         "-E path ......... Path (disk:\\dir) to ECHO.CTL\n"
         "-O path ......... Path (disk:\\dir) to ILEX SYSTEM??.DAT files\n"
         "-T # ............ Threshhold (kill only if more than # msgs to kill)\n"
         "-Q .............. Quiet mode (few displays)\n"
         "-V .............. Verbose mode (message count & user names displayed)\n"
         "-R .............. Renumber the messages\n"
         "-W .............. Write parameters to KELPIE.DAT and terminate\n"
         "-A .............. Automatic renum (use data in KELPIE.DAT\n"
         "#/path/conf ..... Area number, path or conference name (tag) for messages\n"
         "-W and -A require an area number, either from the command line or from\n"
         "ECHO.CTL; both require an ILEX SYSTEM PATH (-o)\n"
         "\n"
         "Commands and parameters may be separated by spaces or they can be run\n"
         "together, or they can be separated by \"=\" and the -N option can use a\n"
         "comma to separte the two numbers.\n"
         "Long options: --dry-run, --log FILE, --help, --version (see KELPIE --help)\n";
}

// A KELPIE.DAT record.
Bytes parameter_record(uint16_t flags, int days, int first, int last, int threshold) {
  // Five 16-bit words fill the ten bytes. The record of area n starts at byte 10 * n of
  // KELPIE.DAT, so area 5 lies at 50 and area 300 at 3000.
  Bytes record(10);
  // The flags the tests below expect: 0x0001 with a threshold, 0x0002 with -D, 0x0004 with -N,
  // 0x0008 with -K, 0x0010 with -S, 0x0040 unless -F clears it, and 0x0080 when the area record
  // marks echomail.
  put_i16(&record[0], flags);
  put_i16(&record[2], days);
  put_i16(&record[4], first);
  put_i16(&record[6], last);
  put_i16(&record[8], threshold);
  return record;
}

using CommandLine = KelpieRun;

// The processing line is absent here: without arguments the usage follows the first banner
// directly. An option error prints that line and a second banner before the same usage.
TEST_F(CommandLine, NoArgumentsShowsTheUsage) {
  RunResult r = run({});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_EQ(kBanner + usage(), r.out);
}

TEST_F(CommandLine, OptionErrorsNameTheLetter) {
  // The cases cover zero, negative and non-numeric values, values missing at the end of the line,
  // and switches before and after the area. The letter is reported in upper case even when typed
  // as -d or /t.
  const struct {
    std::vector<std::string> args;
    char letter;
  } cases[] = {
      {{"-D0", "AREA"}, 'D'},   {{"-D-5", "AREA"}, 'D'}, {{"-Dabc", "AREA"}, 'D'},
      {{"-T0", "AREA"}, 'T'},   {{"-M0", "AREA"}, 'M'},  {{"-N5,0", "AREA"}, 'N'},
      {{"-N-1,5", "AREA"}, 'N'}, {{"-D", "-K", "AREA"}, 'D'},  // -K is the value of -D
      {{"AREA", "-d"}, 'D'},    {{"AREA", "-N5"}, 'N'},   {{"AREA", "-E"}, 'E'},
      {{"AREA", "-o="}, 'O'},   {{"/t=0", "AREA"}, 'T'}, {{"-S", "-D0", "-T0"}, 'D'},  // the first error
  };
  for (const auto& c : cases) {
    // Both elements are read, so a new case needs at least two arguments.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = run(c.args);
    EXPECT_EQ(8, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + kBanner + "\nError detected in command option: " + c.letter + "\n" + usage(),
              r.out);
  }
}

TEST_F(CommandLine, ValuesTooLongForTheirFieldsAreRefused) {
  std::string long_path(65, 'p');
  // 56 characters plus the backslash plus the 8 of ECHO.CTL make 65, one more than fits. The
  // directory alone would fit, so this checks that the length is taken after the file name is
  // added.
  std::string echo_dir(56, 'e');  // with "\" and "ECHO.CTL" it would pass 64
  const struct {
    // The expected letter case depends on how a value is given: one in its own argument after -O
    // or -E is echoed as typed, while one attached to its switch, or the message path itself,
    // comes back in upper case.
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{long_path}, "Value too long for message path: " + std::string(65, 'P') + "\n"},
      {{"-O", long_path, "12"}, "Value too long for system path: " + long_path + "\n"},
      {{"-E", echo_dir, "TAG"}, "Value too long for echo control path: " + echo_dir + "\n"},
      {{"-E" + echo_dir, "TAG"}, "Value too long for echo control path: " + std::string(56, 'E') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    RunResult r = run(c.args);
    EXPECT_EQ(8, r.exit_code);
    // Unlike an option error, this refusal shows neither a second banner nor the usage, though the
    // exit code is 8 as well.
    EXPECT_EQ(kBanner + kProcessing + c.line, r.out);
  }
}

TEST_F(CommandLine, SwitchesAloneNameNoArea) {
  RunResult r = run({"-K", "-R", "-Q"});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Neither message area directory nor area number given\n", r.out);
}

TEST_F(CommandLine, AMissingDirectoryEndsTheRun) {
  for (const std::string arg : {"area", "area\\"}) {
    SCOPED_TRACE(arg);
    RunResult r = run({"-Q", arg});
    EXPECT_EQ(5, r.exit_code);
    // The first line comes from the echo lookup, which has no ECHO.CTL to search; only the second
    // is about the directory. The trailing backslash makes no difference to the path shown.
    EXPECT_EQ(kBanner + kProcessing + " not found.....\nCan't find path AREA\n\n", r.out);
  }
}

TEST_F(CommandLine, TheReportShowsTheSettingsInForce) {
  make_dir(path("area"));
  // Values are given in three ways here: after "=", as separate arguments and attached to the
  // letter. -M50 and -C cause no option error and leave the expected report as it is.
  RunResult r = run({"/d=30", "-t", "10", "-N", "2", "5", "-F", "-KS", "-R", "-M50", "-C", "area"});
  EXPECT_EQ(0, r.exit_code);
  Report report;
  report.threshold = 10;
  report.days = 30;
  report.keep_first = 2;
  report.keep_last = 5;
  report.relink = false;
  report.renumber = true;
  report.received = true;  // -KS: only the letter K counts
  report.message_path = "AREA\\";
  std::string expected = kBanner + kProcessing + no_echo_control("AREA\\") + report.text();
  // Only the start is compared because the run goes on after its report. The empty area then
  // yields 0 messages to delete, below the threshold of 10, and the run stops with code 0.
  EXPECT_EQ(expected, r.out.substr(0, expected.size()));
  EXPECT_NE(std::string::npos, r.out.find("Fewer than 10 messages to delete (0) - terminating\n"));
}

TEST_F(CommandLine, AnAreaNumberReadsItsRecordAndWritesItsParameters) {
  make_dir(path("sys"));
  make_dir(path("msgs"));
  // The file name carries the area number in upper-case hexadecimal with at least two digits: 12
  // gives SYSTEM0C.DAT and 300 gives SYSTEM12C.DAT.
  write_bytes(path("sys/SYSTEM0C.DAT"), system_record("MSGS", true));
  write_message(path("msgs"), "1.MSG");
  // Kept for the last check, which shows that -W ends the run without touching the messages, even
  // with -S given.
  Bytes message = read_bytes(path("msgs/1.MSG"));

  RunResult r = run({"-W", "-O", "sys", "-S", "-N", "0,3", "12"});
  EXPECT_EQ(4, r.exit_code);
  Report report;
  report.writing = true;
  report.sent = true;
  // Zero is a valid first count, whereas -N5,0 is refused for its last count.
  report.keep_first = 0;
  report.keep_last = 3;
  report.system_path = "sys\\";
  // A path from an area record is reported without a closing backslash; one given as an argument
  // is reported with it, as in AREA\.
  report.message_path = "MSGS";
  EXPECT_EQ(kBanner + kProcessing + report.text() + "Data written - KELPIE terminating\n", r.out);

  // A new file: 256 records, each the record just written (echomail flag included).
  Bytes file = read_bytes(path("sys/KELPIE.DAT"));
  // This must stop the test on a wrong size, since the loop below slices up to byte 2560.
  ASSERT_EQ(2560u, file.size());
  Bytes record = parameter_record(0x0040 | 0x0080 | 0x0010 | 0x0004, 0, 0, 3, 0);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(record, Bytes(file.begin() + 10 * k, file.begin() + 10 * k + 10));
  EXPECT_EQ(message, read_bytes(path("msgs/1.MSG")));
}

TEST_F(CommandLine, WriteChangesOnlyItsRecordAndGrowsTheFileBeyond256) {
  make_dir(path("sys"));
  Bytes original(2560);
  // Neighbouring bytes differ in this pattern, so a record written at the wrong offset or a
  // disturbed neighbour shows up, which a file of zeros could hide.
  for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 7);
  write_bytes(path("sys/KELPIE.DAT"), original);
  write_bytes(path("sys/SYSTEM05.DAT"), system_record("MSGS"));
  write_bytes(path("sys/SYSTEM12C.DAT"), system_record("MSGS"));

  EXPECT_EQ(4, run({"-Q", "-W", "-O", "sys", "-D", "9", "5"}).exit_code);
  Bytes expected = original;
  Bytes record = parameter_record(0x0040 | 0x0002, 9, 0, 0, 0);
  // Area 5 starts at byte 50. The patched copy also serves the second run, which must leave this
  // record in place.
  std::copy(record.begin(), record.end(), expected.begin() + 50);
  EXPECT_EQ(expected, read_bytes(path("sys/KELPIE.DAT")));

  // Record 300 occupies bytes 3000 to 3009, so the file has to grow from 2560 to 3010 bytes.
  RunResult r = run({"-Q", "-W", "-O", "sys", "300"});
  EXPECT_EQ(4, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Data written - KELPIE terminating\n", r.out);
  Bytes grown = read_bytes(path("sys/KELPIE.DAT"));
  ASSERT_EQ(3010u, grown.size());
  EXPECT_EQ(parameter_record(0x0040, 0, 0, 0, 0), Bytes(grown.begin() + 3000, grown.end()));
  EXPECT_EQ(expected, Bytes(grown.begin(), grown.begin() + 2560));
}

TEST_F(CommandLine, ReplayAppliesTheCommandLineOverTheStoredRecord) {
  make_dir(path("sys"));
  make_dir(path("msgs"));
  write_bytes(path("sys/SYSTEM09.DAT"), system_record("MSGS", true));
  Bytes file(2560, 0);
  Bytes record = parameter_record(0x0040 | 0x0010 | 0x0001, 0, 0, 0, 7);  // no echomail flag stored
  // Area 9 starts at byte 90; the rest of the file stays zero.
  std::copy(record.begin(), record.end(), file.begin() + 90);
  write_bytes(path("sys/KELPIE.DAT"), file);

  RunResult r = run({"-A", "-F", "-K", "-O", "sys", "9"});
  EXPECT_EQ(0, r.exit_code);
  Report report;
  report.reading = true;
  report.threshold = 7;
  report.sent = true;      // stored, cannot be cleared
  report.received = true;  // added by the command line
  report.relink = false;   // -F clears the stored flag
  report.system_path = "sys\\";
  report.message_path = "MSGS";
  // The stored word rules: the echomail flag that the area record set is gone.
  std::string expected = kBanner + kProcessing + report.text() + "Checking messages in MSGS\\\n";
  EXPECT_EQ(expected, r.out.substr(0, expected.size()));

  // A record beyond the file's end is not replayed, and the run ends there.
  write_bytes(path("sys/SYSTEM12C.DAT"), system_record("MSGS"));
  // Record 300 would start at byte 3000, past the 2560 bytes of the file. The area record itself
  // exists, so the failure can only come from KELPIE.DAT.
  RunResult beyond = run({"-A", "-Q", "-O", "sys", "300", "-K"});
  EXPECT_EQ(3, beyond.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Error reading sys\\KELPIE.DAT!!\n", beyond.out);
}

TEST_F(CommandLine, WriteAndReplayTogetherStoreTheReplayedRecordWithTheCommandLine) {
  make_dir(path("sys"));
  write_bytes(path("sys/SYSTEM09.DAT"), system_record("MSGS"));
  Bytes file(2560);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 3);
  // The days and the two keep counts are stored without their flags 0x0002 and 0x0004. The report
  // therefore leaves them out, yet the values must survive the rewrite.
  Bytes stored = parameter_record(0x0040 | 0x0010 | 0x0001, 4, 1, 2, 7);
  std::copy(stored.begin(), stored.end(), file.begin() + 90);
  write_bytes(path("sys/KELPIE.DAT"), file);

  // Lower-case switches and a repeated -W are accepted; the replay comes first and -K is then
  // added to what it loaded.
  RunResult r = run({"-w", "-a", "-K", "-W", "-O", "sys", "9"});
  EXPECT_EQ(4, r.exit_code);
  Report report;
  report.writing = report.reading = true;
  report.threshold = 7;
  report.sent = report.received = true;
  report.system_path = "sys\\";
  report.message_path = "MSGS";
  EXPECT_EQ(kBanner + kProcessing + report.text() + "Data written - KELPIE terminating\n", r.out);
  Bytes expected = file;
  // Only 0x0008, from -K, is new: the flags go from 0x0051 to 0x0059 and the four numbers stay the
  // same.
  Bytes written = parameter_record(0x0040 | 0x0010 | 0x0008 | 0x0001, 4, 1, 2, 7);
  std::copy(written.begin(), written.end(), expected.begin() + 90);
  EXPECT_EQ(expected, read_bytes(path("sys/KELPIE.DAT")));
}

TEST_F(CommandLine, ADirectoryArgumentOverridesAnAreaNumberUnlessListed) {
  make_dir(path("sys"));
  make_dir(path("area"));
  // With a readable record for area 12 in place, a failure can only mean that the number was
  // dropped.
  write_bytes(path("sys/SYSTEM0C.DAT"), system_record("MSGS"));
  // The lookup of AREA fails, so area 12 is lost: -W has no record to
  // write, and AREA is left alone.
  write_message(path("area"), "2.MSG");
  RunResult r = run({"-Q", "-W", "-O", "sys", "-R", "12", "area"});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\n-W and -A need an area number\n", r.out);
  EXPECT_FALSE(file_exists(path("sys/KELPIE.DAT")));
  EXPECT_EQ(std::vector<std::string>{"2.MSG"}, list_dir(path("area")));
}

TEST_F(CommandLine, WriteAndReplayNeedTheSystemPathAndAnArea) {
  make_dir(path("area"));
  // The system path is checked before the echo lookup, so no lookup line appears and the code is
  // 8. The second run passes that check, prints the lookup's line and then fails for want of a
  // number, with code 3.
  RunResult r = run({"-W", "-A", "area"});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "-W and -A need the Ilex system path (-O)\n", r.out);

  make_dir(path("sys"));
  r = run({"-W", "-O", "sys", "area"});  // not in ECHO.CTL: area -1
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + no_echo_control("AREA\\") + "-W and -A need an area number\n", r.out);
  EXPECT_FALSE(file_exists(path("sys/KELPIE.DAT")));
}

TEST_F(CommandLine, FailedAreaRecordEndsWithCode3) {
  make_dir(path("sys"));
  // The file opens but is too short for an area record, which gives "Error reading". The second
  // run has no such file and gives "Couldn't open" instead, with the same exit code.
  write_bytes(path("sys/SYSTEM0A.DAT"), Bytes(100, 0));
  RunResult r = run({"-O", "sys", "10"});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Error reading sys\\SYSTEM0A.DAT!!\n", r.out);
  r = run({"11"});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Couldn't open SYSTEM0B.DAT!!\n", r.out);
}

TEST_F(CommandLine, AFailedWriteStillEnds4) {
  make_dir(path("sys"));
  // Opening a directory for writing fails for every user, root included, which removing write
  // permission would not ensure.
  make_dir(path("sys/KELPIE.DAT"));  // a directory where the file should be
  write_bytes(path("sys/SYSTEM01.DAT"), system_record("MSGS"));
  RunResult r = run({"-Q", "-W", "-O", "sys", "1"});
  EXPECT_EQ(4, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Couldn't open sys\\KELPIE.DAT!!\nData written - KELPIE terminating\n", r.out);
}

}  // namespace

namespace {

// Gives each test a fresh ECHO.CTL and the area records it points to, so that the tests can tell a
// match by tag, a match by directory and no match apart.
class EchoLookup : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(path("sys"));
    make_dir(path("area"));
    make_dir(path(long_dir_));
    // The lookup has to pass a comment, an empty line and a foreign area before its match. Area 13
    // has a directory but no tag. Area 14 repeats the directory and tag of area 12, so the
    // expected answer of 12 shows that the first match wins.
    write_text(path("sys/ECHO.CTL"),
               "; area directory tag\r\n\r\n3 OTHER\\ OTHER\r\n12 AREA\\ MyTag\r\n13 " + upper(long_dir_) +
                   "\\\r\n14 AREA\\ MYTAG\r\n");
    // Areas 12 and 13 get records and area 14 gets none, so a lookup that settled on 14 could not
    // read its record and the run would fail.
    write_bytes(path("sys/SYSTEM0C.DAT"), system_record("AREA"));
    write_bytes(path("sys/SYSTEM0D.DAT"), system_record(long_dir_));
  }
  static std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // Lower case on disk but upper case in ECHO.CTL. Its 40 characters stay well below the path
  // limit, so the argument is not refused for its length.
  const std::string long_dir_ = "a-directory-name-longer-than-a-tag-holds";
};

TEST_F(EchoLookup, ATagFindsTheAreaNumberAndItsRecord) {
  RunResult r = run({"-E", "sys", "-O", "sys", "mytag"});
  EXPECT_EQ(0, r.exit_code);
  Report report;
  report.system_path = "sys\\";
  report.echo_control = "sys\\ECHO.CTL";
  // No closing backslash: the path was taken from the record of area 12, not from the ECHO.CTL
  // line.
  report.message_path = "AREA";
  std::string expected = kBanner + kProcessing + "Scanning sys\\ECHO.CTL for echo area directory MYTAG\\...\n" +
                         "Found: area #12.....\n" + report.text() + "Checking messages in AREA\\\n";
  EXPECT_EQ(expected, r.out.substr(0, expected.size()));
}

TEST_F(EchoLookup, AnArgumentLongerThanATagMatchesByDirectoryOnly) {
  RunResult r = run({"-Q", "-E", "sys", "-O", "sys", long_dir_});
  EXPECT_EQ(0, r.exit_code);
  // The match shows by what is missing: an unlisted directory would print a "not found" line
  // before "Checking:", as the next test expects.
  EXPECT_EQ(kBanner + kProcessing + "Checking:\n", r.out);
}

TEST_F(EchoLookup, AnUnlistedDirectoryIsUsedAsItIs) {
  make_dir(path("plain"));
  RunResult r = run({"-Q", "-E", "sys", "plain"});
  EXPECT_EQ(0, r.exit_code);
  // The lookup names both forms it tried, the directory and the tag in brackets. Finding neither
  // is no error, and the argument is then used as the message directory.
  EXPECT_EQ(kBanner + kProcessing + "PLAIN\\ (PLAIN) not found.....\nChecking:\n", r.out);

  // A value taken whole keeps its letter case; a missing file is reported.
  r = run({"-E", "c:\\bbs", "area"});
  EXPECT_EQ(0, r.exit_code);
  Report report;
  report.echo_control = "c:\\bbs\\ECHO.CTL";
  report.message_path = "AREA\\";
  std::string expected = kBanner + kProcessing + "Scanning c:\\bbs\\ECHO.CTL for echo area directory AREA\\...\n" +
                         "c:\\bbs\\ECHO.CTL not found.....\n" + report.text();
  EXPECT_EQ(expected, r.out.substr(0, expected.size()));
}

}  // namespace
