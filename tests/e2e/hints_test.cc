// The dead ends a new system operator meets: each adds one line on standard
// error that names the way out, and standard output stays as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

using Hints = KelpieRun;

// The %s is filled in by with(), not by printf, and stands for the area argument as the program
// prints it: msgs/demo is expected back as MSGS/DEMO.
const std::string kNoEcho =
    "kelpie: without -E no ECHO.CTL is searched; %s is maintained as a plain directory, without USER.DAT\n";

// Takes the format by value, so kNoEcho stays intact for the next case. Only the first %s is
// replaced, and a format without one makes replace() throw std::out_of_range.
std::string with(std::string format, const std::string& value) {
  return format.replace(format.find("%s"), 2, value);
}

TEST_F(Hints, EachDeadEndNamesItsWayOut) {
  make_dir(path("msgs"));
  make_dir(path("msgs/demo"));
  write_message(path("msgs/demo"), "1.MSG");
  write_message(path("msgs/demo"), "101.MSG");
  make_dir(path("ilex"));
  write_text(path("ilex/ECHO.CTL"), "5 C:\\MSGS\\DEMO\\ DEMOECHO\n");
  write_bytes(path("ilex/SYSTEM05.DAT"), system_record("C:\\MSGS\\DEMO"));
  const std::vector<std::pair<std::string, std::string>> drive_c = {{"KELPIE_DRIVE_C", dir_.path()}};
  // The reason a directory taken from the argument is not there.
  const auto missing = [&](const std::string& name) {
    return "kelpie: " + std::filesystem::canonical(dir_.path()).string() + "/" + name +
           ": No such file or directory\n";
  };
  const struct {
    std::vector<std::string> args;
    bool mapped;  // KELPIE_DRIVE_C set
    int exit_code;
    std::string err;
  } cases[] = {
      {{"-Q", "C:\\MSGS\\DEMO"}, false, 5,
       with(kNoEcho, "C:\\MSGS\\DEMO") +
           "kelpie: drive C: is not mapped; set KELPIE_DRIVE_C to the directory that holds it\n"},
      {{"-Q", "-E", "C:\\ILEX", "-O", "C:\\ILEX", "DEMOECHO"}, false, 5,
       "kelpie: drive C: is not mapped; set KELPIE_DRIVE_C to the directory that holds it\n"
       "kelpie: DEMOECHO is not in C:\\ILEX\\ECHO.CTL; maintained as a plain directory, without USER.DAT\n" +
           missing("DEMOECHO")},
      {{"-Q", "-E", "C:\\ILEX", "OTHERECHO"}, true, 5,
       "kelpie: OTHERECHO is not in C:\\ILEX\\ECHO.CTL; maintained as a plain directory, without USER.DAT\n" +
           missing("OTHERECHO")},
      {{"-Q", "DEMOECHO"}, true, 5, with(kNoEcho, "DEMOECHO") + missing("DEMOECHO")},
      {{"-Q", "-E", "C:\\ILEX", "DEMOECHO"}, true, 3,
       "kelpie: -O names the Ilex system directory; -2 reads the SYSMSG.DAT of Ilex 1.20\n"},
      {{"-Q", "-M100", "-E", "C:\\ILEX", "-O", "C:\\ILEX", "DEMOECHO"}, true, 7, "kelpie: -M raises the maximum, up to 4500\n"},
      {{"-Q", "-M100", "msgs/demo"}, true, 7, with(kNoEcho, "MSGS/DEMO") + "kelpie: -M raises the maximum, up to 4500\n"},
      {{"-Q", "-M101", "-E", "C:\\ILEX", "-O", "C:\\ILEX", "-R", "DEMOECHO"}, true, 9,
       "kelpie: " + std::filesystem::canonical(dir_.path()).string() +
           "/USER.DAT: No such file or directory; nothing was changed. --user-file PATH names USER.DAT where it "
           "lies, --no-user-file runs without one\n"},
      // The line names USER.DAT already: the hint does not tell it how to.
      {{"-Q", "-M101", "-E", "C:\\ILEX", "-O", "C:\\ILEX", "-R", "--user-file", "NONE.DAT", "DEMOECHO"}, true, 9,
       "kelpie: " + std::filesystem::canonical(dir_.path()).string() +
           "/NONE.DAT: No such file or directory; nothing was changed. --no-user-file runs without one\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunOptions options;
    if (c.mapped) options.env = drive_c;
    RunResult r = run(c.args, options);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(std::string::npos, r.out.find("kelpie:")) << r.out;
    if (c.exit_code != 0) {
      EXPECT_EQ(c.exit_code, r.exit_code);
    }
  }
}

// Past -M's 4500 the hint names --max-messages, with the table the area
// needs: past its highest number, and a position more than it has files.
// -M is named only where it can hold the area and --max-messages does not
// take its place.
TEST_F(Hints, TheTableTheAreaNeeds) {
  const std::string more = "kelpie: --max-messages N raises the maximum past 4500, up to 32767; this area needs ";
  const std::string m = "kelpie: -M raises the maximum, up to 4500\n";
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> args;
    std::string hint;
  } cases[] = {
      {{"1.MSG", "4501.MSG"}, {"-M4500"}, more + "4501\n"},
      {{"1.MSG", "5085.MSG", "5196.MSG"}, {}, more + "5196\n"},
      {{"150.MSG", "4500.MSG"}, {"-M100"}, m},
      {{"150.MSG", "300.MSG"}, {"--max-messages", "200"}, more + "300\n"},
      {{"150.MSG", "300.MSG"}, {"--max-messages=400", "-M100"}, ""},
      {{"1.MSG", "2.MSG", "3.MSG"}, {"-M2"}, ""},  // -M's least is 100
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::filesystem::remove_all(path("area"));
    make_dir(path("area"));
    for (const std::string& name : c.names) write_message(path("area"), name);
    std::vector<std::string> args = {"-Q", "-E", "."};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("area");
    RunResult r = run(args);
    EXPECT_EQ(c.hint.empty() ? 0 : 7, r.exit_code);
    EXPECT_EQ("kelpie: AREA is not in .\\ECHO.CTL; maintained as a plain directory, without USER.DAT\n" + c.hint, r.err);
  }
}

TEST_F(Hints, TooManyFilesCountsThemAll) {
  // 120 files in a table of 100: -M holds them; past 4500 only --max-messages.
  make_dir(path("area"));
  for (int n = 1; n <= 120; ++n) write_message(path("area"), std::to_string(n) + ".MSG");
  RunResult r = run({"-Q", "-M100", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ(with(kNoEcho, "AREA") + "kelpie: -M raises the maximum, up to 4500\n", r.err);
  r = run({"-Q", "--max-messages", "100", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ(with(kNoEcho, "AREA") +
                "kelpie: --max-messages N raises the maximum past 4500, up to 32767; this area needs 121\n",
            r.err);
}

TEST_F(Hints, NoneWhereThereIsNoWayOut) {
  // 32,767 files do not fit the largest table, of 32,767 positions less the
  // unused first. Links to one message make them quickly.
  make_dir(path("area"));
  write_message(path("area"), "1.MSG");
  for (int n = 2; n <= 32767; ++n)
    std::filesystem::create_hard_link(path("area/1.MSG"), path("area/" + std::to_string(n) + ".MSG"));
  RunResult r = run({"-Q", "--max-messages", "32767", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("Too many message files (more than 32766)\n")) << r.out;
  EXPECT_EQ(with(kNoEcho, "AREA"), r.err);
}

}  // namespace
