// The whole base maintained several areas at once says what it says one
// area after another, byte for byte, and leaves the same files: on every
// host, Windows among them.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

constexpr int kAreas = 8;
constexpr long kUserRecord = 1024;

// Areas 1 to 8, each with holes in its numbers, a LASTREAD and two users'
// words; area 3 echomail, area 6 one whose directory is not there.
void make_base(const std::string& root) {
  make_dir(root + "/ILEX");
  make_dir(root + "/MSGS");
  Bytes users(2 * kUserRecord, 0);
  for (int area = 1; area <= kAreas; ++area) {
    char name[32];
    std::snprintf(name, sizeof name, "SYSTEM%02X.DAT", area);
    const std::string dir = "C:\\MSGS\\A" + std::to_string(area);
    write_bytes(root + "/ILEX/" + name, system_record(dir, area == 3));
    put_i16(&users[256 + 2 * area], int16_t(2 * area + 1));
    put_i16(&users[kUserRecord + 256 + 2 * area], int16_t(3 * area));
    if (area == 6) continue;
    const std::string host = root + "/MSGS/A" + std::to_string(area);
    make_dir(host);
    for (int n = 1; n <= 3 * area + 2; ++n)
      if (n % 3 != 0) write_message(host, std::to_string(n) + ".MSG");
    write_bytes(host + "/LASTREAD", words({3 * area + 2, area}));
  }
  write_bytes(root + "/USER.DAT", users);
}

class JobsOutput : public KelpieRun {};

TEST_F(JobsOutput, ManyAreasAtOnceSayAndLeaveWhatOneAtATimeDoes) {
  struct Side {
    TempDir root;
    RunResult result;
  };
  Side one, four;
  for (Side* side : {&one, &four}) {
    make_base(side->root.path());
    RunOptions options;
    options.cwd = side->root.path();
    options.env = {{"KELPIE_DRIVE_C", side->root.path()}};
    side->result = run({"-O", "C:\\ILEX", "-R", "--all", "--jobs", side == &one ? "1" : "4"}, options);
  }
  EXPECT_EQ(one.result.exit_code, four.result.exit_code);
  EXPECT_NE(std::string::npos, one.result.out.find("Renumbering")) << one.result.out;
  EXPECT_EQ(one.result.out, four.result.out);
  // Standard error names each copy's own directory.
  auto in_common = [](std::string err, const TempDir& root) {
    const std::string path = std::filesystem::canonical(root.path()).string();
    for (size_t at; (at = err.find(path)) != std::string::npos;) err.replace(at, path.size(), "ROOT");
    return err;
  };
  EXPECT_EQ(in_common(one.result.err, one.root), in_common(four.result.err, four.root));
  EXPECT_EQ("", first_difference(files_under(one.root.path()), files_under(four.root.path())));
}

}  // namespace
