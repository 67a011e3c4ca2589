// The mistakes an operator makes in a cron line: each is refused before the
// run changes anything, with the reason on standard output as the program
// has always printed it and the way out on standard error, never a run that
// does less than asked and ends with 0.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/e2e/e2e.h"

namespace {

using OperatorMistakes = KelpieRun;

// One user record whose pointer for area 5 is `pointer`.
Bytes user_file(int16_t pointer) {
  Bytes record(1024, 0);
  put_i16(&record[256 + 2 * 5], pointer);
  return record;
}

// KELPIE.DAT with the record of area 5 (and of every area below it).
Bytes parameter_file(uint16_t flags) {
  Bytes file;
  for (int k = 0; k <= 5; ++k) {
    Bytes record(10, 0);
    put_i16(&record[0], flags);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

// The system of every case, in `root`: area 5 (sys/SYSTEM05.DAT names
// AREA), in which message 1 has been sent; LASTREAD and the one user of
// USER.DAT (in the current directory) point at 4 and 2.
void remove_user_file(const std::string& root) { std::remove((root + "/USER.DAT").c_str()); }

// The area as a run of -S -R leaves it: 1.MSG (sent) deleted, 2 and 4
// renamed to 1 and 2, LASTREAD's 4 and 2 moved to 2 and 1.
void renumbered(Tree& tree) {
  tree["area/1.MSG"] = tree["area/2.MSG"];
  tree["area/2.MSG"] = tree["area/4.MSG"];
  tree.erase("area/4.MSG");
  if (tree.count("area/LASTREAD")) tree["area/LASTREAD"] = words({2, 1});
}

void make_system(const std::string& root) {
  make_dir(root + "/sys");
  make_dir(root + "/area");
  write_bytes(root + "/sys/SYSTEM05.DAT", system_record("AREA"));
  write_message(root + "/area", "1.MSG", {0, 0, 0x0008, 0, ""});
  write_message(root + "/area", "2.MSG");
  write_message(root + "/area", "4.MSG");
  write_bytes(root + "/area/LASTREAD", words({4, 2}));
  write_bytes(root + "/USER.DAT", user_file(4));
}

TEST_F(OperatorMistakes, RefusedBeforeAnyChange) {
  const std::string usage = run({}).out.substr(kBanner.size());
  const std::string opening = kBanner + kProcessing;
  const auto option_error = [&](char letter) {
    return opening + kBanner + "\nError detected in command option: " + letter + "\n" + usage;
  };
  const std::string no_record = "kelpie: -A replays the options that -W stored for area 5; store them first with -W\n";
  const auto taken = [](const std::string& option, const std::string& argument, const std::string& which) {
    return "kelpie: " + option + " took " + argument + " as its " + which + "; put the number" +
           (option == "-N" ? "s" : "") + " right after " + option + "\n";
  };
  // Kill sent, renumber, relink: what a stored record of area 5 asks for.
  const uint16_t stored = 0x0010 | 0x0020 | 0x0040;

  const struct {
    std::string name;
    std::function<void(const std::string&)> arrange;  // what the case adds to the system in its root
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
    std::function<void(Tree&)> change;  // the tree afterwards, from the tree before; null: unchanged
  } cases[] = {
      // -A without its record: the line that says why, exit 3.
      {"-A, no KELPIE.DAT", nullptr, {"-Q", "-A", "-O", "sys", "5"}, 3,
       opening + "Couldn't open sys\\KELPIE.DAT!!\n", no_record, nullptr},
      {"-A with the options of the line", nullptr, {"-S", "-R", "-A", "-O", "sys", "5"}, 3,
       opening + "Couldn't open sys\\KELPIE.DAT!!\n", no_record, nullptr},
      {"-A, KELPIE.DAT ends before the record",
       [](const std::string& root) { write_bytes(root + "/sys/KELPIE.DAT", Bytes(50, 0x33)); },
       {"-Q", "-A", "-O", "sys", "5"}, 3, opening + "Error reading sys\\KELPIE.DAT!!\n", no_record, nullptr},
      {"-A in a dry run", nullptr, {"--dry-run", "-Q", "-S", "-A", "-O", "sys", "5"}, 3,
       kBanner + "Dry run: nothing will be changed\n" + kProcessing + "Couldn't open sys\\KELPIE.DAT!!\n", no_record,
       nullptr},
      // -W beside it writes nothing: the record it would store was to be the replayed one.
      {"-W -A, no KELPIE.DAT", nullptr, {"-Q", "-W", "-A", "-S", "-O", "sys", "5"}, 3,
       opening + "Couldn't open sys\\KELPIE.DAT!!\n", no_record, nullptr},
      {"-A with its record",
       [&](const std::string& root) { write_bytes(root + "/sys/KELPIE.DAT", parameter_file(stored)); },
       {"-Q", "-A", "-O", "sys", "5"}, 0, opening + "Checking:\n\n", "",
       [](Tree& tree) {
         tree["area/1.MSG"] = tree["area/2.MSG"];
         tree["area/2.MSG"] = tree["area/4.MSG"];
         tree.erase("area/4.MSG");
         tree["area/LASTREAD"] = words({2, 1});
         tree["USER.DAT"] = user_file(2);
       }},
      // A letter the options do not know, in either case and after either sign.
      {"-X", nullptr, {"-Q", "-S", "-R", "-X", "-O", "sys", "5"}, 8, option_error('X'), "", nullptr},
      {"/j", nullptr, {"/j", "-S", "-O", "sys", "5"}, 8, option_error('J'), "", nullptr},
      {"the first error", nullptr, {"-S", "-Z", "-D0", "-O", "sys", "5"}, 8, option_error('Z'), "", nullptr},
      // A number option that took the next option as its value.
      {"-D -R", nullptr, {"-S", "-D", "-R", "-O", "sys", "5"}, 8, option_error('D'), taken("-D", "-R", "value"),
       nullptr},
      {"/t /r", nullptr, {"/t", "/r", "-O", "sys", "5"}, 8, option_error('T'), taken("-T", "/r", "value"), nullptr},
      // Also when the value is one the option takes: the run goes on, without -S.
      {"-N -S", nullptr, {"-Q", "-N", "-S", "3", "-O", "sys", "5"}, 0, opening + "Checking:\n",
       taken("-N", "-S", "first number"), nullptr},
      {"-M -2", nullptr, {"-Q", "-M", "-2", "-O", "sys", "5"}, 0, opening + "Checking:\n", taken("-M", "-2", "value"),
       nullptr},
      {"-N 3 -R", nullptr, {"-N", "3", "-R", "-O", "sys", "5"}, 8, option_error('N'),
       taken("-N", "-R", "second number"), nullptr},
      // A negative number is a number: its error needs no hint.
      {"-T -5", nullptr, {"-T", "-5", "-O", "sys", "5"}, 8, option_error('T'), "", nullptr},
      // Started where USER.DAT is not: the renumbering is refused before it
      // deletes or renames anything, or the users' words would stay on the
      // old numbers for good.
      {"no USER.DAT here", remove_user_file, {"-Q", "-S", "-R", "-O", "sys", "5"}, 9,
       opening + "Checking:\n\nCouldn't find USER.DAT!!\n",
       "kelpie: {root}/USER.DAT: No such file or directory; nothing was changed. --user-file PATH names USER.DAT "
       "where it lies, --no-user-file runs without one\n",
       nullptr},
      {"no USER.DAT here, in a dry run", remove_user_file, {"--dry-run", "-Q", "-S", "-R", "-O", "sys", "5"}, 9,
       kBanner + "Dry run: nothing will be changed\n" + kProcessing + "Checking:\n\nCouldn't find USER.DAT!!\n",
       "kelpie: {root}/USER.DAT: No such file or directory; nothing was changed. --user-file PATH names USER.DAT "
       "where it lies, --no-user-file runs without one\n",
       nullptr},
      {"--user-file names it where it lies",
       [](const std::string& root) { std::rename((root + "/USER.DAT").c_str(), (root + "/sys/USER.DAT").c_str()); },
       {"-Q", "-S", "-R", "--user-file", "sys/USER.DAT", "-O", "sys", "5"}, 0, opening + "Checking:\n\n", "",
       [](Tree& tree) {
         renumbered(tree);
         tree["sys/USER.DAT"] = user_file(2);
       }},
      {"--no-user-file: the system has none", remove_user_file,
       {"-Q", "-S", "-R", "--no-user-file", "-O", "sys", "5"}, 0, opening + "Checking:\n", "",
       [](Tree& tree) {
         renumbered(tree);
         tree.erase("USER.DAT");
       }},
      // Without renumbering no pointer moves, and USER.DAT is not needed.
      {"no USER.DAT, nothing renumbered", remove_user_file, {"-Q", "-S", "-O", "sys", "5"}, 0,
       opening + "Checking:\n", "", [](Tree& tree) { tree.erase("area/1.MSG"); }},
      // An area nobody has read yet has no LASTREAD: nothing to move, no failure.
      {"no LASTREAD", [](const std::string& root) { std::remove((root + "/area/LASTREAD").c_str()); },
       {"-Q", "-S", "-R", "-O", "sys", "5"}, 0, opening + "Checking:\n\n", "",
       [](Tree& tree) {
         renumbered(tree);
         tree.erase("area/LASTREAD");
         tree["USER.DAT"] = user_file(2);
       }},
      // A directory that is not there says why, with the path the host took.
      {"a directory that is not there", nullptr, {"-Q", "-S", "nodir"}, 5, opening + " not found.....\nCan't find path NODIR\n\n",
       "kelpie: without -E no ECHO.CTL is searched; NODIR is maintained as a plain directory, without USER.DAT\n"
       "kelpie: {root}/NODIR: No such file or directory\n",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir system;  // each case on a system of its own
    make_system(system.path());
    if (c.arrange) c.arrange(system.path());
    const Tree before = snapshot(system.path());
    RunOptions options;
    options.cwd = system.path();
    RunResult r = run(c.args, options);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    std::string err = c.err;
    // The host's own path: its separator too.
    const std::string root = std::filesystem::canonical(system.path()).string() +
                             char(std::filesystem::path::preferred_separator);
    for (size_t at; (at = err.find("{root}/")) != std::string::npos;) err.replace(at, 7, root);
    EXPECT_EQ(err, r.err);
    Tree expected = before;
    if (c.change) c.change(expected);
    EXPECT_EQ("", first_difference(expected, snapshot(system.path())));
  }
}

// --silent: a run that ends well prints nothing; one that fails prints all
// it would have printed without the option, at its end. The log and the
// hints are written either way.
TEST_F(OperatorMistakes, SilentPrintsNothingOfAGoodRunAndAllOfAFailedOne) {
  const std::vector<std::string> line = {"-S", "-R", "-O", "sys", "5"};
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a run that fails" : "a run that ends well");
    TempDir plain, silent;
    for (const TempDir* root : {&plain, &silent}) {
      make_system(root->path());
      if (fails) remove_user_file(root->path());
    }
    RunOptions options;
    options.cwd = plain.path();
    RunResult without = run(line, options);
    std::vector<std::string> args = {"--silent", "--log", "kelpie.log"};
    args.insert(args.end(), line.begin(), line.end());
    options.cwd = silent.path();
    RunResult with = run(args, options);
    EXPECT_EQ(without.exit_code, with.exit_code);
    EXPECT_EQ(fails ? 9 : 0, with.exit_code);
    EXPECT_EQ(fails ? without.out : "", with.out);
    EXPECT_EQ(without.err.empty(), with.err.empty());
    Bytes log = read_bytes(silent / "kelpie.log");
    const std::string text(log.begin(), log.end());
    EXPECT_NE(std::string::npos, text.find(fails ? " result=refused " : " result=done ")) << text;
    Tree left = snapshot(silent.path());
    left.erase("kelpie.log");
    EXPECT_EQ("", first_difference(snapshot(plain.path()), left));
  }
}

}  // namespace
