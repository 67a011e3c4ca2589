// An echomail area named by its directory is found in ECHO.CTL when the
// line and the argument name the same directory, however each spells it:
// either separator, any letter case, with or without the trailing
// separator, relative or absolute, through the drive's mapping. Found, it
// is maintained as its area, USER.DAT's words moved with it; an area known
// by its directory alone is told how to have them moved.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

constexpr int kArea = 5;
constexpr long kUserRecord = 1024;

// A system on drive M: ECHO.CTL with one line naming `line_directory` as
// area 5, the area's record, its messages 1, 3, 5 and 6 with LASTREAD, and
// two users with words in area 5.
void make_system(const std::string& root, const std::string& line_directory) {
  make_dir(root + "/ilex");
  make_dir(root + "/msgs");
  make_dir(root + "/msgs/demo");
  make_dir(root + "/msgs/other");
  write_text(root + "/ilex/ECHO.CTL", "; area directory tag\r\n5 " + line_directory + " DEMOECHO\r\n");
  write_bytes(root + "/ilex/SYSTEM05.DAT", system_record("M:\\MSGS\\DEMO", true));
  for (const char* name : {"1.MSG", "3.MSG", "5.MSG", "6.MSG"}) write_message(root + "/msgs/demo", name);
  write_bytes(root + "/msgs/demo/LASTREAD", words({6, 3}));
  Bytes users(2 * kUserRecord, 0);
  put_i16(&users[256 + 2 * kArea], 5);
  put_i16(&users[kUserRecord + 256 + 2 * kArea], 6);
  write_bytes(root + "/USER.DAT", users);
}

class EchoDirectory : public KelpieRun {
 protected:
  RunResult run_on(const std::string& root, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = root;
    options.env = {{"KELPIE_DRIVE_M", root}};
    return run(args, options);
  }
  // What a run leaves that matters here: the area and USER.DAT.
  static Tree kept(const std::string& root) {
    Tree tree = snapshot(root + "/msgs");
    tree["USER.DAT"] = read_bytes(root + "/USER.DAT");
    return tree;
  }
};

TEST_F(EchoDirectory, ALineMatchesTheSameDirectoryHoweverSpelled) {
  // The run by tag: what every run that finds the line must leave.
  TempDir reference;
  make_system(reference.path(), "M:\\MSGS\\DEMO\\");
  RunResult by_tag = run_on(reference.path(), {"-Q", "-EM:\\ILEX", "-OM:\\ILEX", "-R", "DEMOECHO"});
  ASSERT_EQ(0, by_tag.exit_code) << by_tag.out << by_tag.err;
  const Tree renumbered = kept(reference.path());
  ASSERT_NE(get_i16(&read_bytes(reference.path() + "/USER.DAT")[256 + 2 * kArea]), 5);

  struct Case {
    const char* name;
    std::string line, argument;  // "{root}" is the system's host directory
    bool found;
  };
  const std::vector<Case> cases = {
      {"slash-spelled", "M:\\MSGS\\DEMO\\", "M:/MSGS/DEMO", true},
      {"slash-spelled with its trailing slash", "M:\\MSGS\\DEMO\\", "M:/MSGS/DEMO/", true},
      {"a line without its trailing backslash", "M:\\MSGS\\DEMO", "M:\\MSGS\\DEMO", true},
      {"a line without, an argument with", "M:\\MSGS\\DEMO", "M:\\MSGS\\DEMO\\", true},
      {"another letter case", "m:\\msgs\\demo\\", "M:\\MSGS\\Demo", true},
      {"a relative argument", "M:\\MSGS\\DEMO\\", "msgs\\demo", true},
      {"a relative line", "MSGS\\DEMO\\", "M:\\MSGS\\DEMO", true},
      {"the host's own path, through the mapping", "M:\\MSGS\\DEMO\\", "{root}/msgs/demo", true},
      {"another directory", "M:\\MSGS\\OTHER\\", "M:\\MSGS\\DEMO", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir system;
    make_system(system.path(), c.line);
    const Tree before = kept(system.path());
    std::string argument = c.argument;
    if (argument.rfind("{root}", 0) == 0) argument = system.path() + argument.substr(6);
    RunResult r = run_on(system.path(), {"-Q", "-EM:\\ILEX", "-OM:\\ILEX", "-R", argument});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    if (c.found) {
      EXPECT_EQ("", r.err);
      EXPECT_EQ("", first_difference(renumbered, kept(system.path())));
    } else {
      // A plain directory: renumbered, USER.DAT as it was, and the way to
      // have its words moved told.
      EXPECT_NE(std::string::npos, r.err.find("is known by its directory alone")) << r.err;
      EXPECT_EQ(before.at("USER.DAT"), read_bytes(system.path() + "/USER.DAT"));
      EXPECT_EQ(renumbered.at("demo/LASTREAD"), read_bytes(system.path() + "/msgs/demo/LASTREAD"));
    }
  }
}

// Without -E the area is a plain directory: a renumbering that moves
// pointers says on standard error that USER.DAT's words stay, and how to
// name the area so that they move; one that moves none, or has no USER.DAT
// to speak of, says nothing of it.
TEST_F(EchoDirectory, AnAreaKnownByItsDirectoryAloneSaysTheWordsStay) {
  const std::string stays =
      "kelpie: the users' words in USER.DAT are not moved: M:\\MSGS\\DEMO\\ is known by its directory alone; name "
      "the area by its number (with -O) or by its ECHO.CTL tag (with -E) to move them\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool user_file;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a renumbering", {"-Q", "-R", "M:\\MSGS\\DEMO"}, true, stays},
      {"a dry run of it", {"-Q", "--dry-run", "-R", "M:\\MSGS\\DEMO"}, true, stays},
      {"no USER.DAT at hand", {"-Q", "-R", "M:\\MSGS\\DEMO"}, false, ""},
      {"--no-user-file", {"-Q", "--no-user-file", "-R", "M:\\MSGS\\DEMO"}, true, ""},
      {"no renumbering", {"-Q", "M:\\MSGS\\DEMO"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir system;
    make_system(system.path(), "M:\\MSGS\\DEMO\\");
    if (!c.user_file) std::remove((system.path() + "/USER.DAT").c_str());
    RunResult r = run_on(system.path(), c.args);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    const std::string plain =
        "kelpie: without -E no ECHO.CTL is searched; M:\\MSGS\\DEMO is maintained as a plain directory, without "
        "USER.DAT\n";
    EXPECT_EQ(plain + c.said, r.err);
  }
}

}  // namespace
