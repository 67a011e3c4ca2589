// The command line on its own: argv in, RunSettings and the request word out,
// both passes, and the arguments upper-cased in place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/console.h"
#include "app/run_log.h"
#include "core/kelpie.h"

namespace {

// The settings the passes fill, as the driver holds them.
RunSettings run_settings;
void reset_run_settings() { run_settings = RunSettings{}; }

// argv built from writable copies, as the process receives it; argv[0] is the
// program name.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args) {
    storage_.push_back(chars("kelpie"));
    for (const std::string& a : args) storage_.push_back(chars(a));
    for (std::vector<char>& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return int(pointers_.size() - 1); }
  char** argv() { return pointers_.data(); }
  std::string operator[](int i) const { return pointers_[size_t(i)]; }

 private:
  static std::vector<char> chars(const std::string& s) {
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
  }
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
};

// The settings a pass leaves, compared field by field so that a failing case
// names the field.
struct Expected {
  uint16_t flags = kFlagRelink;
  int16_t days = 0, keep_first = 0, keep_last = 0, threshold = 0;
  int16_t max_messages = kDefaultMaxMessages, area_number = -1;
  std::string message_path, echo_control, system_path;
  bool verbose = false, quiet = false, release_120 = false;
  uint16_t request = 0;
};

void expect_settings(const Expected& e, uint16_t request) {
  const RunSettings& s = run_settings;
  EXPECT_EQ(e.flags, s.params.option_flags);
  EXPECT_EQ(e.days, s.params.days);
  EXPECT_EQ(e.keep_first, s.params.keep_first);
  EXPECT_EQ(e.keep_last, s.params.keep_last);
  EXPECT_EQ(e.threshold, s.params.threshold);
  EXPECT_EQ(e.max_messages, s.max_messages);
  EXPECT_EQ(e.area_number, s.area_number);
  EXPECT_EQ(e.message_path, s.message_path);
  EXPECT_EQ(e.echo_control, s.echo_control_name);
  EXPECT_EQ(e.system_path, s.system_path);
  EXPECT_EQ(e.verbose, s.verbose);
  EXPECT_EQ(e.quiet, s.quiet);
  EXPECT_EQ(e.release_120, s.release_120);
  EXPECT_EQ(e.request, request);
}

Expected with(uint16_t flags) {
  Expected e;
  e.flags = uint16_t(kFlagRelink | flags);
  return e;
}
Expected days(int16_t d) {
  Expected e = with(kFlagByDays);
  e.days = d;
  return e;
}
// Expected{} with one field changed.
template <class T, class V>
Expected only(T Expected::*field, V value) {
  Expected e;
  e.*field = T(value);
  return e;
}
Expected keep(int16_t first, int16_t last) {
  Expected e = with(kFlagKeepEnds);
  e.keep_first = first;
  e.keep_last = last;
  return e;
}
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

class CommandLineParse : public testing::Test {
 protected:
  void SetUp() override {
    restart_command_line();
    reset_run_settings();
  }

  // One pass; returns the request word and checks what it printed.
  uint16_t parse(Argv& argv, const std::string& printed) {
    testing::internal::CaptureStdout();
    Output output(&console());
    Status status = Status::go_on();
    uint16_t word = parse_command_line(output, run_settings, argv.argc(), argv.argv(), &status);
    if (!status.ok()) end_process(status.exit_code());
    EXPECT_EQ(printed, testing::internal::GetCapturedStdout());
    return word;
  }
};

const std::string kProcessing = "Processing command line arguments....\n";

TEST_F(CommandLineParse, FirstPassFillsTheSettings) {
  Expected everything = with(kFlagThreshold | kFlagKillSent | kFlagRenumber);
  everything.flags &= uint16_t(~kFlagRelink);
  everything.threshold = 5;
  everything.verbose = everything.quiet = everything.release_120 = true;

  const struct {
    std::vector<std::string> args;
    Expected expected;
  } cases[] = {
      // Days: glued, with "=" and "/", or the next argument.
      {{"-d30"}, days(30)},
      {{"/D=30"}, days(30)},
      {{"-D", "30"}, days(30)},
      {{"-D", " \t+30x"}, days(30)},  // white space, one sign, digits up to a non-digit
      {{"-D32767"}, days(32767)},     // the most a word holds
      // The maximum is held within 100 to 4500 without an error.
      {{"-M50"}, only(&Expected::max_messages, 100)},
      {{"-M9999"}, only(&Expected::max_messages, 4500)},
      {{"-M-3"}, only(&Expected::max_messages, 100)},
      {{"-m", "2000"}, only(&Expected::max_messages, 2000)},
      // A letter without a value ignores what is glued to it.
      {{"-KS"}, with(kFlagKillReceived)},
      {{"-2", "-Q", "-V", "-R", "-F", "/t5", "-S"}, everything},
      {{"-C"}, Expected{}},
      {{"-", "/"}, Expected{}},  // no letter: passed over in silence
      // Bare arguments: a leading digit is an area number, anything else a path.
      {{"12"}, only(&Expected::area_number, 12)},
      {{"007"}, only(&Expected::area_number, 7)},
      {{"2ND"}, only(&Expected::area_number, 2)},
      {{"34", "12"}, only(&Expected::area_number, 12)},  // the later one wins
      {{"echotag"}, only(&Expected::message_path, "ECHOTAG")},
      {{"c:\\msg"}, only(&Expected::message_path, "C:\\MSG")},
      {{"/srv/bbs/echo1"}, only(&Expected::message_path, "/SRV/BBS/ECHO1")},  // a path, not -S
      {{"/D30"}, days(30)},                                  // one "/" only: an option
      {{std::string(64, 'p')}, only(&Expected::message_path, std::string(64, 'P'))},  // exactly fits
      // A value taken whole keeps its case; a glued one is upper-cased.
      {{"-E", "c:\\bbs"}, only(&Expected::echo_control, "c:\\bbs")},
      {{"-Ec:\\bbs"}, only(&Expected::echo_control, "C:\\BBS")},
      {{"-E=c:\\bbs"}, only(&Expected::echo_control, "C:\\BBS")},
      {{"-O", "sys"}, only(&Expected::system_path, "sys")},
      {{"/osys"}, only(&Expected::system_path, "SYS")},
      {{"-E", "-K"}, only(&Expected::echo_control, "-K")},  // a value is never read as an option
      {{"-O", "/D30"}, only(&Expected::system_path, "/D30")},
      // -N: five spellings of one setting; 0 first messages is allowed.
      {{"-N5,10"}, keep(5, 10)},
      {{"-N=5,10"}, keep(5, 10)},
      {{"-N", "5,10"}, keep(5, 10)},
      {{"-N5", "10"}, keep(5, 10)},
      {{"-N", "5", "10"}, keep(5, 10)},
      {{"-N5,", "10"}, keep(5, 10)},  // nothing after the comma: the next argument
      {{"-N0,5"}, keep(0, 5)},
      // The request word.
      {{"-W", "-W"}, only(&Expected::request, kRequestWrite)},
      {{"-W", "-A"}, only(&Expected::request, kRequestWrite | kRequestReplay)},
      {{"/a"}, only(&Expected::request, kRequestReplay)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    restart_command_line();
    reset_run_settings();
    Argv argv(c.args);
    uint16_t word = parse(argv, kProcessing);
    expect_settings(c.expected, word);
  }
}

TEST_F(CommandLineParse, UpperCasesOnlyTheArgumentsItVisits) {
  Argv argv({"-e", "c:\\bbs", "area\\x", "-n", "5", "10x", "-d=7", "-o", "sys", "-n1,", "2y", "/t", "3z", "-m1ab"});
  parse(argv, kProcessing);
  const char* after[] = {"kelpie", "-E", "c:\\bbs", "AREA\\X", "-N", "5", "10x", "-D=7",
                         "-O", "sys", "-N1,", "2y", "/T", "3z", "-M1AB"};
  for (int i = 0; i < argv.argc(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i], argv[i]);
  }
  Expected e = keep(1, 2);
  e.flags |= kFlagByDays | kFlagThreshold;
  e.days = 7;
  e.threshold = 3;
  e.max_messages = 100;
  e.message_path = "AREA\\X";
  e.echo_control = "c:\\bbs";
  e.system_path = "sys";
  expect_settings(e, 0);
}

TEST_F(CommandLineParse, SecondPassAppliesOptionsOverTheReplayedRecord) {
  Argv argv({"-A", "-E", "-K", "-O", "sys", "12", "msgs", "-F", "-S", "-D5", "-M200", "-W"});
  EXPECT_EQ(kRequestReplay | kRequestWrite, parse(argv, kProcessing));
  EXPECT_EQ(12, run_settings.area_number);
  EXPECT_STREQ("MSGS", run_settings.message_path);
  EXPECT_STREQ("-K", run_settings.echo_control_name);  // not the kill-received switch
  EXPECT_EQ(kFlagKillSent | kFlagByDays, run_settings.params.option_flags);

  // What the driver does between the passes: complete the texts, look the
  // area up, replay a stored record.
  std::strcpy(run_settings.echo_control_name, "sys\\ECHO.CTL");
  std::strcpy(run_settings.system_path, "sys\\");
  std::strcpy(run_settings.message_path, "AREA");
  run_settings.area_number = 3;
  run_settings.params = {uint16_t(kFlagRelink | kFlagThreshold | kFlagEchomail), 40, 1, 2, 9};

  // No heading; bare arguments, -E and -O pass by, with their values.
  EXPECT_EQ(kRequestReplay | kRequestWrite, parse(argv, ""));
  Expected e;
  e.flags = kFlagThreshold | kFlagEchomail | kFlagKillSent | kFlagByDays;  // -F cleared relinking
  e.days = 5;
  e.keep_first = 1;
  e.keep_last = 2;
  e.threshold = 9;
  e.max_messages = 200;
  e.area_number = 3;
  e.message_path = "AREA";
  e.echo_control = "sys\\ECHO.CTL";
  e.system_path = "sys\\";
  e.request = kRequestReplay | kRequestWrite;
  expect_settings(e, e.request);
}

TEST_F(CommandLineParse, EmptyDirectoryValuesAreErrorsOnTheFirstPassOnly) {
  Argv first({"12"});
  parse(first, kProcessing);
  Argv second({"-E", "-O="});
  EXPECT_EQ(0, parse(second, ""));
  EXPECT_STREQ("", run_settings.echo_control_name);
  EXPECT_STREQ("", run_settings.system_path);
}

// The child sends its stdout to stderr, where the death test reads it.
void parse_in_child(const std::vector<std::string>& args) {
  std::fflush(stdout);
  dup2(2, 1);
  restart_command_line();
  reset_run_settings();
  Argv argv(args);
  Output output(&console());
  Status status = Status::go_on();
  parse_command_line(output, run_settings, argv.argc(), argv.argv(), &status);
  if (!status.ok()) end_process(status.exit_code());
  std::exit(100);  // not reached when the parse ends the process
}

TEST_F(CommandLineParse, OptionErrorsAndLongValuesEndTheProcess) {
  const std::string error = "Processing command line arguments....\n\n\nKELPIE .*\nError detected in command option: ";
  const struct {
    std::vector<std::string> args;
    std::string output;  // a regular expression over all that is printed
  } cases[] = {
      {{"-D0"}, error + "D\n\nUse as KELPIE"},
      {{"-D65536"}, error + "D\n"},  // more than a word holds
      {{"-D70000"}, error + "D\n"},
      {{"-N0,65537"}, error + "N\n"},
      {{"-M-32769"}, error + "M\n"},
      {{"-T", "99999999999999999999"}, error + "T\n"},
      {{"65541"}, "^Processing command line arguments....\nArea number out of range: 65541\n$"},
      // The option taken as the value is named on standard error.
      {{"-D", "-K"},
       "^Processing command line arguments....\nkelpie: -D took -K as its value; put the number right after -D\n"
       "\n\nKELPIE .*\nError detected in command option: D\n"},
      {{"-x"}, error + "X\n"},  // a letter that is no option
      {{"-K", "/=5"}, error + "=\n"},
      {{"-M0"}, error + "M\n"},
      {{"-t-1"}, error + "T\n"},
      {{"-N5,0"}, error + "N\n"},
      {{"-N-1,5"}, error + "N\n"},
      {{"-N5"}, error + "N\n"},  // the second number is missing
      {{"area", "-e"}, error + "E\n"},
      {{"-K", "-O"}, error + "O\n"},
      {{"-S", "-D0", "-T0"}, error + "D\n"},  // the first error on the line
      {{std::string(65, 'p')}, "^Processing command line arguments....\nValue too long for message path: P{65}\n$"},
      {{"-O", std::string(65, 's')}, "\nValue too long for system path: s{65}\n$"},
      {{"-E", std::string(56, 'e')}, "\nValue too long for echo control path: e{56}\n$"},
      {{"-E" + std::string(56, 'e') + "\\"}, "\nValue too long for echo control path: E{56}\\\\\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    EXPECT_EXIT(parse_in_child(c.args), testing::ExitedWithCode(kExitUsage), c.output);
  }
}

TEST_F(CommandLineParse, TheLongestValuesThatFitAreKept) {
  // Completed, each echo control name is at most 64 characters: the
  // backslash that completion adds, when it adds one, and ECHO.CTL.
  for (const std::string& dir : {std::string(55, 'e'), std::string(55, 'e') + "\\", std::string(55, 'e') + ":"}) {
    SCOPED_TRACE(dir);
    restart_command_line();
    reset_run_settings();
    Argv argv({"-E", dir, "-O", std::string(64, 's'), std::string(64, 'm')});
    parse(argv, kProcessing);
    EXPECT_EQ(dir, run_settings.echo_control_name);
    EXPECT_EQ(std::string(64, 's'), run_settings.system_path);
    EXPECT_EQ(std::string(64, 'M'), run_settings.message_path);
  }
}

TEST_F(CommandLineParse, ANumberReadsLikeTheCommandLine) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {{"", 0},        {"abc", 0},     {" \t\n\v\f\r42", 42}, {"+7", 7},      {"-7", -7},
               {"--7", 0},     {"12x34", 12},  {"65535", -1},          {"65536", 0},   {"-32769", 32767},
               {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.value, read_number(c.text));
  }
}

}  // namespace
