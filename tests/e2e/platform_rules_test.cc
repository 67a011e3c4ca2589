// Whole runs over host objects that DOS never had (FIFOs, dangling links,
// directories named like message files) and drives that are not mapped or
// mapped badly: every run ends on its own, with the usual messages, and
// leaves the odd objects as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/kelpie.h"
#include "tests/e2e/e2e.h"

namespace {

constexpr int kTimedOut = 124;  // the exit code of timeout(1)
// What a quiet lookup of a directory argument without -E prints.
const std::string kNotListed = " not found.....\n";

class HostRules : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(path("area"));
    make_dir(path("sys"));
  }

  // The program under timeout(1): a run that blocks ends with 124.
  RunResult run_bounded(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir_.path();
    std::vector<std::string> command = {"20", KELPIE_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    RunResult result = run_program("timeout", command, options);
    EXPECT_NE(kTimedOut, result.exit_code) << "the run blocked";
    return result;
  }

  void make_fifo(const std::string& name) { ASSERT_EQ(0, mkfifo(path(name).c_str(), 0644)); }
  bool is_fifo(const std::string& name) {
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  // SYSTEM0C.DAT naming AREA: area 12.
  void write_area_record() {
    Bytes record(512, 0);
    const std::string directory = "AREA";
    std::copy(directory.begin(), directory.end(), record.begin() + 386);
    write_bytes(path("sys/SYSTEM0C.DAT"), record);
  }
};

TEST_F(HostRules, FifosWhereTheProgramReadsAndWritesNeverBlockIt) {
  write_area_record();
  write_message(path("area"), "1.MSG");
  Bytes three = write_message(path("area"), "3.MSG");
  for (const char* name : {"area/LASTREAD", "USER.DAT", "sys/KELPIE.DAT", "sys/ECHO.CTL"}) make_fifo(name);

  // The parameter file: neither read nor written.
  RunResult r = run_bounded({"-Q", "-W", "-O", "sys", "12"});
  EXPECT_EQ(kExitParametersWritten, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Couldn't open sys\\KELPIE.DAT!!\nData written - KELPIE terminating\n", r.out);

  r = run_bounded({"-Q", "-A", "-O", "sys", "12"});
  EXPECT_EQ(kExitLookupFailed, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Couldn't open sys\\KELPIE.DAT!!\n", r.out);

  // The echo control file is not found; LASTREAD cannot be opened, so
  // renumbering is refused before anything moves.
  r = run_bounded({"-Q", "-R", "-E", "sys", "-O", "sys", "12"});
  EXPECT_EQ(kExitRenumberRefused, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "Checking:\nRenumbering skipped: AREA\\LASTREAD can't be written\n", r.out);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "3.MSG", "LASTREAD"}), list_dir(path("area")));
  EXPECT_EQ(three, read_bytes(path("area/3.MSG")));

  r = run_bounded({"-Q", "-E", "sys", "area"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + "sys\\ECHO.CTL not found.....\nChecking:\n", r.out);

  for (const char* name : {"area/LASTREAD", "USER.DAT", "sys/KELPIE.DAT", "sys/ECHO.CTL"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_fifo(name));
  }
}

TEST_F(HostRules, OddEntriesNamedLikeMessagesAreNotMessages) {
  write_message(path("area"), "1.MSG");
  Bytes four = write_message(path("area"), "4.MSG");
  make_dir(path("area/2.MSG"));
  make_fifo("area/5.MSG");
  ASSERT_EQ(0, symlink("nowhere", path("area/6.MSG").c_str()));

  RunResult r = run_bounded({"-V", "area"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("Max message number found: 4\nNumber of messages found: 2\n"));

  // The directory in the way of 4 -> 2 is never replaced: renumbering stops
  // before it renames anything.
  r = run_bounded({"-Q", "-R", "area"});
  EXPECT_EQ(kExitRenumberRefused, r.exit_code);
  EXPECT_EQ(0u, r.out.find(kBanner + kProcessing + kNotListed + "Checking:\nRenumbering skipped: "));
  EXPECT_EQ(four, read_bytes(path("area/4.MSG")));
  EXPECT_TRUE(is_fifo("area/5.MSG"));
}

TEST_F(HostRules, AMessageDirectoryThatIsNoDirectory) {
  make_fifo("fifo");
  write_text(path("file"), "not a directory");
  ASSERT_EQ(0, symlink("nowhere", path("dangling").c_str()));
  const struct {
    const char* arg;
    int exit_code;
    std::string tail;
  } cases[] = {
      {"fifo", kExitNoDirectory, "Checking:\nCan't read directory FIFO\\\n"},
      {"file", kExitNoDirectory, "Checking:\nCan't read directory FILE\\\n"},
      {"dangling", kExitNoDirectory, "Can't find path DANGLING\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    RunResult r = run_bounded({"-Q", c.arg});
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + kNotListed + c.tail, r.out);
  }
  EXPECT_TRUE(is_fifo("fifo"));
}

TEST_F(HostRules, DrivesWithoutAUsableMappingAreMissing) {
  write_message(path("area"), "1.MSG");
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::string why;
  } cases[] = {
      {{}, "no mapping"},
      {{{"KELPIE_DRIVE_C", ""}}, "an empty mapping"},
      {{{"KELPIE_DRIVE_C", std::string(6000, 'x')}}, "longer than any host path"},
      {{{"KELPIE_DRIVE_C", path("missing")}}, "a mapping to nowhere"},
      {{{"KELPIE_DRIVE_c", dir_.path()}}, "the letter of the variable is upper case"},
      {{{"KELPIE_DRIVE_D", dir_.path()}}, "another drive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RunOptions options;
    options.env = c.env;
    RunResult r = run_bounded({"-Q", "c:\\area"}, options);
    EXPECT_EQ(kExitNoDirectory, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + kNotListed + "Can't find path C:\\AREA\n\n", r.out);
  }

  // The same area through a good mapping, with a trailing slash and a bare drive.
  RunOptions options;
  options.env = {{"KELPIE_DRIVE_C", dir_.path() + "/"}, {"KELPIE_DRIVE_D", path("area")}};
  for (const char* arg : {"c:\\area", "C:AREA\\", "d:"}) {
    SCOPED_TRACE(arg);
    RunResult r = run_bounded({"-V", arg}, options);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("Number of messages found: 1\n"));
  }
}

}  // namespace
