// The mistakes an operator makes in a cron line: each is refused before the
// run changes anything, with the reason on standard output as the program
// has always printed it and the way out on standard error, never a run that
// does less than asked and ends with 0.
#include <cstdint>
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
    EXPECT_EQ(c.err, r.err);
    Tree expected = before;
    if (c.change) c.change(expected);
    EXPECT_EQ("", first_difference(expected, snapshot(system.path())));
  }
}

}  // namespace
