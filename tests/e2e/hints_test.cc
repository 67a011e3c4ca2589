// The dead ends a new system operator meets: each adds one line on standard
// error that names the way out, and standard output stays as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

using Hints = KelpieRun;

const std::string kNoEcho =
    "kelpie: without -E no ECHO.CTL is searched; %s is maintained as a plain directory, without USER.DAT\n";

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

TEST_F(Hints, NoneWhereThereIsNoWayOut) {
  // At the largest maximum -M cannot help; a run that finds its area says nothing.
  make_dir(path("area"));
  write_message(path("area"), "4501.MSG");
  RunResult r = run({"-Q", "-M4500", "-E", ".", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ("kelpie: AREA is not in .\\ECHO.CTL; maintained as a plain directory, without USER.DAT\n", r.err);
  write_text(path("ECHO.CTL"), "5 AREA\\ AREA\n");
  write_bytes(path("SYSTEM05.DAT"), system_record("AREA"));
  write_bytes(path("USER.DAT"), Bytes(1024, 0));
  r = run({"-Q", "-M4500", "-E", ".", "-O", ".", "area"});
  EXPECT_EQ(7, r.exit_code);
  EXPECT_EQ("", r.err);
}

}  // namespace
