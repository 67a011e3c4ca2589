// The benchmark's generated systems, run as the benchmark runs them: what a
// dry run describes is what the real run does, by the run log's counts.
#include <string>
#include <vector>

#include "bench/area_generator.h"
#include "tests/e2e/e2e.h"

namespace {

using BenchAreas = KelpieRun;

// A match is looked for right behind a newline, so the first line, which has none before it, is
// tested separately. Stepping on by one after a match is enough, since the next search then starts
// past that newline.
int lines_starting(const std::string& text, const std::string& start) {
  int n = 0;
  for (size_t at = 0; (at = text.find("\n" + start, at)) != std::string::npos; ++at) ++n;
  return n + (text.compare(0, start.size(), start) == 0 ? 1 : 0);
}

TEST_F(BenchAreas, TheDryRunDescribesWhatTheRealRunDoes) {
  for (bool lower_case : {false, true}) {
    SCOPED_TRACE(lower_case ? "lower case" : "upper case");
    TempDir work;
    const std::string root = work / "system";
    GeneratedSystem generated = generate_system(root, work / "plan", 500, 1, lower_case);
    // If the generated system gave the run nothing to rewrite, the comparisons below could pass on
    // zeros alone.
    ASSERT_GT(generated.rewritten, 0);
    RunOptions options;
    options.cwd = root;
    // Drive C is mapped to the generated root, so the C:\ILEX in the options stays inside the
    // temporary directory.
    options.env = {{"KELPIE_DRIVE_C", root}};
    const std::vector<std::string> line = {"-2", "-OC:\\ILEX", "-M4500", "-S", "-K", "-D30", "-R",
                                           std::to_string(kBenchArea)};
    // The dry run has to come first, because the real one changes the system that both must see in
    // the same state. The logs lie beside the root, not in it.
    std::vector<std::string> dry = {"--dry-run", "--log", work / "dry.log"};
    dry.insert(dry.end(), line.begin(), line.end());
    RunResult described = run(dry, options);
    ASSERT_EQ(0, described.exit_code) << described.out;
    std::vector<std::string> real = {"--log", work / "real.log"};
    real.insert(real.end(), line.begin(), line.end());
    ASSERT_EQ(0, run(real, options).exit_code);
    for (const char* key : {"deleted", "renamed", "relinked", "LASTREAD", "USER.DAT", "LREAD.DAT"})
      EXPECT_EQ(log_field(work / "dry.log", key), log_field(work / "real.log", key)) << key;
    // These counts tie the printed description of the dry run to the log of the real one, so a dry
    // run that logs correctly but prints too few lines also fails.
    EXPECT_EQ(std::to_string(lines_starting(described.out, "Would relink ")), log_field(work / "real.log", "relinked"));
    EXPECT_EQ(std::to_string(lines_starting(described.out, "Would delete ")), log_field(work / "real.log", "deleted"));
    EXPECT_EQ(std::to_string(lines_starting(described.out, "Would rename ")), log_field(work / "real.log", "renamed"));
  }
}

}  // namespace
