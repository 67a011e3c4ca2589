// The progress of a run over many areas: one line on standard error, "N of M
// areas" and the area in hand, rewritten in place, when standard error is a
// terminal (here the pseudo-terminal of script(1)); never in a pipe, a file,
// standard output or with --silent.
#include <string>
#include <vector>

#include "tests/e2e/live_system.h"

namespace {

class Progress : public KelpieRun {
 protected:
  // Areas 1 to 3, each with a sent message among five.
  void SetUp() override {
    make_dir(path("sys"));
    for (int a = 1; a <= 3; ++a) {
      const std::string dir = "A" + std::to_string(a);
      write_bytes(path("sys/SYSTEM0" + std::to_string(a) + ".DAT"), system_record(dir));
      make_dir(path(dir));
      for (int n = 1; n <= 5; ++n) write_message(path(dir), std::to_string(n) + ".MSG", {0, 0, uint16_t(n == 2 ? 8 : 0), 0, ""});
    }
  }

  // The line through a shell in script's terminal: what reached the
  // terminal, with "\r\n" for each "\n" as a terminal has it.
  RunResult in_terminal(const std::string& line) {
    TempDir root;
    copy_tree(dir_.path(), root.path());
    RunOptions options;
    options.cwd = root.path();
    const std::string command = std::string("'") + kelpie_binary_path() + "' " + line;
    return run_program("script", {"-qec", command, "/dev/null"}, options);
  }
};

TEST_F(Progress, OnATerminalOnly) {
  const std::string all = "-Q --no-user-file -S -R -O sys --all --jobs 1";
  const std::string shown = "kelpie: 3 of 3 areas";
  const struct {
    const char* name;
    std::string line;
    bool progress;
  } cases[] = {
      {"standard error a terminal", all + " >out", true},
      {"standard output and error a terminal", all, true},
      {"--silent", "--silent " + all + " >out", false},
      {"standard error a file", all + " >out 2>err; cat err", false},
      {"standard error a pipe", all + " 2>&1 >out | cat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = in_terminal(c.line);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(c.progress, r.out.find(shown) != std::string::npos) << r.out;
    if (!c.progress) continue;
    // One line rewritten in place: each state after a carriage return,
    // every area named while in hand, and the line blanked at the end.
    for (const char* state : {"\rkelpie: 0 of 3 areas, area 1 A1\\", "\rkelpie: 1 of 3 areas, area 2 A2\\",
                                      "\rkelpie: 2 of 3 areas, area 3 A3\\", "\rkelpie: 3 of 3 areas\r"})
      EXPECT_NE(std::string::npos, r.out.find(state)) << state << " in " << r.out;
    const size_t last = r.out.rfind(shown);
    EXPECT_EQ("\r" + std::string(20, ' ') + "\r", r.out.substr(last + shown.size(), 22));
    EXPECT_EQ(std::string::npos, r.out.substr(0, last).find("areas\r\n")) << r.out;
  }
  // Standard output is what it is without a terminal.
  RunResult plain = run({"-Q", "--no-user-file", "-S", "-R", "-O", "sys", "--all", "--jobs", "1"});
  EXPECT_EQ(std::string::npos, plain.out.find(" of 3 areas"));
  EXPECT_EQ(std::string::npos, plain.err.find(" of 3 areas"));
}

}  // namespace
