// The ECHO.CTL lookup on real files: matches, the not-found paths, quiet mode,
// the field limits and the 254-character pieces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/fault.h"
#include "tests/support/area_run_fixture.h"
#include "tests/support/test_support.h"

namespace {

struct Lookup {
  int16_t area;
  std::string out;
  std::string path_after;  // the message path after the call
};

class EchoLookup : public testing::Test {
 protected:
  void SetUp() override {
    reset_run_settings();
    clear_faults();
    name_ = dir_.path() + "\\ECHO.CTL";
  }
  void TearDown() override { clear_faults(); }

  // Looks up `argument` as the driver hands it over: the tag as typed, the
  // path with a backslash added.
  Lookup run(const std::string& argument, const std::string& name) {
    char path[kPathChars + 2];
    std::snprintf(path, sizeof path, "%s", argument.c_str());
    add_trailing_backslash(path);
    testing::internal::CaptureStdout();
    int16_t area = find_echo_area(said(), path, argument.c_str(), name.c_str(), run_settings.quiet);
    return {area, testing::internal::GetCapturedStdout(), path};
  }
  Lookup run(const std::string& argument) { return run(argument, name_); }

  std::string scanning(const std::string& path) {
    return "Scanning " + name_ + " for echo area directory " + path + "...\n";
  }

  TempDir dir_;
  std::string name_;
};

const char kEchoCtl[] =
    "; Echo areas of this system\r\n"
    "\r\n"
    "10 C:\\MSG\\NET\\ NETMAIL\r\n"
    "; 11 C:\\MSG\\COMMENT\\ COMMENTED\r\n"
    "20 C:\\MSG\\FIDO\\    FIDONET   text behind the tag\r\n"
    "30 C:\\MSG\\LOCAL LOCALTAG\r\n"
    "\t\r\n"
    "0 C:\\MSG\\ZERO\\ ZERO\r\n"
    "40 C:\\MSG\\NOTAG\\\r\n"
    "50 C:\\msg\\dup\\ DUP\n"
    "51 C:\\MSG\\DUP2\\ DUP\n"
    "60 C:\\MSG\\LOWER\\ lowertag\n"
    "AREA C:\\MSG\\WORD\\ WORDTAG\n"
    "+7 C:\\MSG\\PLUS\\ PLUS\n"
    "99999 C:\\MSG\\BIG\\ BIG\n"
    "123456789012345678901234567890 C:\\MSG\\HUGE\\ HUGE\n"
    "-1 C:\\MSG\\MINUS\\ MINUS";  // the last line has no newline

TEST_F(EchoLookup, FindsTheFirstLineByTagOrDirectory) {
  write_text(dir_ / "ECHO.CTL", kEchoCtl);
  const struct { const char* argument; int16_t area; } cases[] = {
      {"FIDONET", 20},       {"fidonet", 20},    {"LOWERTAG", 60},      {"C:\\MSG\\NET", 10},
      {"C:\\MSG\\NET\\", 10}, {"c:\\msg\\net", 10}, {"C:\\MSG\\NOTAG", 40}, {"ZERO", 0},
      {"DUP", 50},           {"C:\\MSG\\DUP", 50}, {"PLUS", 7},           {"BIG", -31073},
      {"HUGE", 2770},        {"MINUS", -1},
      // A directory written without its trailing backslash, or spelled with
      // slashes, names the same directory.
      {"C:\\MSG\\LOCAL", 30}, {"C:/MSG/NET/", 10}, {"c:/msg/local", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string path = c.argument;
    if (path.back() != '\\') path += '\\';
    Lookup got = run(c.argument);
    EXPECT_EQ(c.area, got.area);
    EXPECT_EQ(scanning(path) + "Found: area #" + std::to_string(c.area) + ".....\n", got.out);
    EXPECT_EQ("", got.path_after);
  }
}

TEST_F(EchoLookup, ReportsWhatItCannotFind) {
  write_text(dir_ / "ECHO.CTL", kEchoCtl);
  // COMMENTED is on a comment line; WORDTAG's line does not begin with a
  // number.
  const char* cases[] = {"COMMENTED", "C:\\MSG\\COMMENT", "WORDTAG", "NOSUCH", "NETMAI"};
  for (const char* argument : cases) {
    SCOPED_TRACE(argument);
    std::string path = std::string(argument) + "\\";
    Lookup got = run(argument);
    EXPECT_EQ(-1, got.area);
    EXPECT_EQ(scanning(path) + path + " (" + argument + ") not found.....\n", got.out);
    EXPECT_EQ(path, got.path_after);
  }
}

TEST_F(EchoLookup, WithoutAControlFileNameOrFile) {
  Lookup got = run("C:\\MSG\\NET", "");
  EXPECT_EQ(-1, got.area);
  EXPECT_EQ("Scanning  for echo area directory C:\\MSG\\NET\\...\n not found.....\n", got.out);
  EXPECT_EQ("C:\\MSG\\NET\\", got.path_after);

  got = run("NETMAIL");  // the file does not exist
  EXPECT_EQ(-1, got.area);
  EXPECT_EQ(scanning("NETMAIL\\") + name_ + " not found.....\n", got.out);
}

TEST_F(EchoLookup, QuietKeepsOnlyTheNotFoundLines) {
  run_settings.quiet = true;
  EXPECT_EQ(" not found.....\n", run("NETMAIL", "").out);
  EXPECT_EQ(name_ + " not found.....\n", run("NETMAIL").out);
  write_text(dir_ / "ECHO.CTL", kEchoCtl);
  Lookup found = run("NETMAIL");
  EXPECT_EQ(10, found.area);
  EXPECT_EQ("", found.out);
  EXPECT_EQ("NOSUCH\\ (NOSUCH) not found.....\n", run("NOSUCH").out);
}

TEST_F(EchoLookup, FieldsLongerThanTheLineParserHoldsNeverMatch) {
  std::string dir65 = "C:\\" + std::string(61, 'D') + "\\";  // 65 characters
  std::string dir66 = "C:\\" + std::string(62, 'E') + "\\";
  std::string tag33(33, 'T'), tag34(34, 'U');
  write_text(dir_ / "ECHO.CTL",
             "1 " + dir66 + " LONGDIR\n"       // a fine tag on a line that cannot be used
             "2 C:\\MSG\\A\\ " + tag34 + "\n"  // a fine directory, likewise
             "3 " + dir65 + " SHORT\n"
             "4 C:\\MSG\\B\\ " + tag33 + "\n");
  const struct { std::string argument; int16_t area; } cases[] = {
      {"LONGDIR", -1}, {"C:\\MSG\\A", -1}, {dir65, 3}, {"C:\\MSG\\B", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(c.area, run(c.argument).area);
  }
}

TEST_F(EchoLookup, ReadsALineInPiecesOf254Characters) {
  // "1 C:\A\ " and blanks up to the tag, which ends at the given column.
  auto padded = [](int length, const std::string& tag) {
    std::string head = "1 C:\\A\\ ";
    return head + std::string(size_t(length) - head.size() - tag.size(), ' ') + tag;
  };
  const struct { std::string text; const char* argument; int16_t area; } cases[] = {
      {padded(254, "EDGE") + "\r\n", "EDGE", 1},
      {padded(255, "EDGE") + "\n", "EDGE", -1},   // the piece ends inside the tag
      {padded(255, "EDGE") + "\n", "EDG", 1},
      // The rest of a long line is a line of its own.
      {"3 C:\\" + std::string(249, 'X') + " 9 C:\\MSG\\TAIL\\ TAILTAG\n", "TAILTAG", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    write_text(dir_ / "ECHO.CTL", c.text);
    EXPECT_EQ(c.area, run(c.argument).area);
  }
}

TEST_F(EchoLookup, TextEndsAtCtrlZOrAReadError) {
  write_text(dir_ / "ECHO.CTL", "10 C:\\MSG\\NET\\ NETMAIL\r\n\x1a" "20 C:\\MSG\\AFTER\\ AFTER\r\n");
  EXPECT_EQ(10, run("NETMAIL").area);
  EXPECT_EQ(-1, run("AFTER").area);

  arm_fault(HostCall::read, 1, EIO);
  Lookup got = run("NETMAIL");
  EXPECT_EQ(-1, got.area);
  EXPECT_EQ(scanning("NETMAIL\\") + "NETMAIL\\ (NETMAIL) not found.....\n", got.out);
}

}  // namespace
