// Text as the host writes it: on Windows standard output, standard error
// and the run log end each line in CR LF, as the text-mode streams of a DOS
// program did; on Linux in LF alone. The same bytes otherwise.
#include <string>

#include "tests/e2e/e2e.h"

namespace {

#ifdef _WIN32
constexpr bool kCrLf = true;
#else
constexpr bool kCrLf = false;
#endif

// Every line of `text` ends as the host ends text lines, and there is one.
void expect_host_lines(const std::string& what, const std::string& text) {
  SCOPED_TRACE(what);
  ASSERT_NE(std::string::npos, text.find('\n'));
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_EQ(kCrLf, at > 0 && text[at - 1] == '\r') << "line end at byte " << at;
  if (!kCrLf) {
    EXPECT_EQ(std::string::npos, text.find('\r'));
  }
  EXPECT_EQ('\n', text.back());
}

std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

class TextLines : public KelpieRun {};

TEST_F(TextLines, StandardOutputErrorAndTheLogEndLinesAsTheHostDoes) {
  make_dir(path("area"));
  for (const char* name : {"1.MSG", "3.MSG"}) write_message(path("area"), name);
  const std::vector<std::string> args = {"-R", "--log", "run.log", "area"};
  RunOptions options;
  options.cwd = path("");
  RunResult written = run_program_as_written(KELPIE_BINARY, args, options);
  EXPECT_EQ(0, written.exit_code) << written.out << written.err;
  expect_host_lines("standard output", written.out);
  expect_host_lines("standard error", written.err);
  const Bytes log = read_bytes(path("run.log"));
  expect_host_lines("the log", std::string(log.begin(), log.end()));

  // The lines themselves are those of every host.
  make_dir(path("again"));
  for (const char* name : {"1.MSG", "3.MSG"}) write_message(path("again"), name);
  RunResult read = run({"-R", "again"});
  std::string expected = without_cr(written.out);
  for (size_t at; (at = expected.find("AREA")) != std::string::npos;) expected.replace(at, 4, "AGAIN");
  EXPECT_EQ(expected, read.out);
}

}  // namespace
