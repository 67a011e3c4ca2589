// Message files as other software leaves them: named in lower case by a
// tosser that wrote them a moment ago, or symbolic links planted under
// message names by anyone who may write the directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "core/kelpie.h"
#include "tests/e2e/e2e.h"

namespace {

class MessageNames : public KelpieRun {
 protected:
  // An area with deletions, renames, reply chains, LASTREAD and LREAD.DAT,
  // its message files named "N.MSG" or "N.msg".
  void write_area(const std::string& dir, bool lower) {
    make_dir(dir);
    auto name = [lower](int n) { return std::to_string(n) + (lower ? ".msg" : ".MSG"); };
    const uint16_t sent = 0x0008;
    for (int n = 1; n <= 40; ++n) {
      if (n % 7 == 0) continue;  // gaps
      MessageFields f;
      f.attribute = n % 3 == 0 ? sent : 0;
      f.reply_to = int16_t(n > 4 && n % 2 == 0 ? n - 3 : 0);
      f.next_reply = int16_t(n % 5 == 1 && n + 4 <= 40 ? n + 4 : 0);
      f.text = "message " + std::to_string(n);
      write_message(dir, name(n), f);
    }
    write_bytes(dir + "/LASTREAD", words({40, 17, 3, 9, 0, 26}));
    write_bytes(dir + "/LREAD.DAT", joined({lread_record(1, 5, 38), lread_record(2, 12, 12), lread_record(3, 39, 2)}));
  }

  // Every file under `dir`, by name with .MSG names in upper case.
  std::map<std::string, Bytes> tree(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const std::string& n : list_dir(dir)) {
      std::string key = n;
      for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
      files[key] = read_bytes(dir + "/" + n);
    }
    return files;
  }
};

// A freshly tossed lower-case area: the run gives byte for byte the output
// and the tree of the same area in upper-case names, and its names stay in
// lower case. (With -V the scan shows the numbers in directory order, which
// differs from one directory to another.)
TEST_F(MessageNames, AFreshLowerCaseAreaRunsAsTheUpperCaseOne) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-S", "-R", "AREA"}, std::vector<std::string>{"-Q", "-S", "-K", "-R", "AREA"}}) {
    TempDir upper_dir, lower_dir;
    write_area(upper_dir / "area", false);
    write_area(lower_dir / "area", true);
    RunOptions upper_options, lower_options;
    upper_options.cwd = upper_dir.path();
    lower_options.cwd = lower_dir.path();
    RunResult upper = run(args, upper_options);
    RunResult lower = run(args, lower_options);
    EXPECT_EQ(0, upper.exit_code) << upper.out;
    EXPECT_EQ(upper.exit_code, lower.exit_code);
    EXPECT_EQ(upper.out, lower.out);
    EXPECT_EQ(tree(upper_dir / "area"), tree(lower_dir / "area"));
    for (const std::string& n : list_dir(lower_dir / "area"))
      if (n.size() > 4 && n.find(".MSG") != std::string::npos) ADD_FAILURE() << n << " is not in lower case";
  }
}

class MessageLinks : public KelpieRun {
 protected:
  void SetUp() override {
    make_dir(path("area"));
    make_dir(path("elsewhere"));
  }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(0, symlink(target.c_str(), path("area/" + name).c_str()));
  }
  bool is_link(const std::string& name) {
    struct stat st;
    return lstat(path("area/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

// A link under a message name is no message: it is not counted, read,
// deleted, renamed or rewritten, and what it leads to stays as it was.
TEST_F(MessageLinks, ALinkIsNeverAMessage) {
  write_message(path("area"), "1.MSG");
  Bytes three = write_message(path("area"), "3.MSG", {0, 1, 0, 0, "three"});
  // A sent message elsewhere, behind a link the run would otherwise delete;
  // another with reply fields a relinking would rewrite.
  Bytes victim = write_message(path("elsewhere"), "victim", {0, 0, 0x0008, 0, "not in the area"});
  Bytes other = write_message(path("elsewhere"), "other", {0, 1, 0, 3, "not in the area either"});
  link("../elsewhere/victim", "4.MSG");
  link(path("elsewhere/other"), "5.MSG");
  write_bytes(path("area/LASTREAD"), words({3}));

  RunResult r = run({"-S", "-R", "area"});
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Max message number found: 3\nNumber of messages found: 2\n")) << r.out;
  EXPECT_EQ(victim, read_bytes(path("elsewhere/victim")));
  EXPECT_EQ(other, read_bytes(path("elsewhere/other")));
  EXPECT_TRUE(is_link("4.MSG"));
  EXPECT_TRUE(is_link("5.MSG"));
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "4.MSG", "5.MSG", "LASTREAD"}), list_dir(path("area")));
  EXPECT_EQ(three, read_bytes(path("area/2.MSG")));
  EXPECT_EQ(words({2}), read_bytes(path("area/LASTREAD")));
}

// A link at a name a survivor needs, leading anywhere or nowhere, is in the
// way: nothing is renamed, and it is left as it was.
TEST_F(MessageLinks, ALinkAtANameASurvivorNeedsStopsTheRenumbering) {
  for (const char* target : {"nowhere", "../elsewhere/file", "1.MSG"}) {
    SCOPED_TRACE(target);
    for (const std::string& n : list_dir(path("area"))) std::remove(path("area/" + n).c_str());
    write_text(path("elsewhere/file"), "outside");
    write_message(path("area"), "1.MSG");
    Bytes four = write_message(path("area"), "4.MSG");
    link(target, "2.MSG");
    RunResult r = run({"-Q", "-R", "area"});
    EXPECT_EQ(kExitRenumberRefused, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Renumbering skipped: unreadable message 2 is in the way\n")) << r.out;
    EXPECT_EQ(four, read_bytes(path("area/4.MSG")));
    EXPECT_TRUE(is_link("2.MSG"));
    Bytes outside = read_bytes(path("elsewhere/file"));
    EXPECT_EQ("outside", std::string(outside.begin(), outside.end()));
  }
}

// A dangling link wherever the directory read puts it, the last entry
// included, leaves the scan whole: no false "Can't read directory".
TEST_F(MessageLinks, ADanglingLinkLastInTheDirectoryIsSkipped) {
  write_message(path("area"), "1.MSG");
  write_message(path("area"), "2.MSG");
  // The names the directory read gives last differ by file system: a link
  // is made under names until one of them comes last.
  bool last = false;
  for (int n = 3; n < 60 && !last; ++n) {
    link("nowhere", std::to_string(n) + ".MSG");
    std::vector<std::string> order = list_dir_unsorted(path("area"));
    last = !order.empty() && order.back() == std::to_string(n) + ".MSG";
  }
  ASSERT_TRUE(last);
  RunResult r = run({"-R", "area"});
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Can't read directory")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Max message number found: 2\nNumber of messages found: 2\n")) << r.out;
}

// A pointer file the operator linked to share it between nodes is read and
// written through the link, which stays a link.
TEST_F(MessageLinks, APointerFileThatIsTheRunsOwnLinkIsWrittenThrough) {
  write_message(path("area"), "1.MSG");
  write_message(path("area"), "3.MSG");
  write_bytes(path("elsewhere/shared"), words({3, 3, 3}));
  link("../elsewhere/shared", "LASTREAD");
  RunResult r = run({"-R", "area"});
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(words({2, 2, 2}), read_bytes(path("elsewhere/shared")));
  EXPECT_TRUE(is_link("LASTREAD"));
}

// A link that another user left in the area is never followed: a root run
// on an area anyone can write to cannot be turned against a file elsewhere.
// The check before the first change says so, so nothing is renamed.
TEST_F(MessageLinks, APointerFileLinkedByAnotherUserIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the link to another user";
  write_message(path("area"), "1.MSG");
  Bytes three = write_message(path("area"), "3.MSG");
  write_bytes(path("elsewhere/secret"), words({3, 3, 3}));
  link("../elsewhere/secret", "LASTREAD");
  ASSERT_EQ(0, lchown(path("area/LASTREAD").c_str(), 65534, 65534));
  RunResult r = run({"-R", "area"});
  EXPECT_EQ(kExitRenumberRefused, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Renumbering skipped: AREA\\LASTREAD can't be written\n")) << r.out;
  EXPECT_EQ(words({3, 3, 3}), read_bytes(path("elsewhere/secret")));
  EXPECT_EQ(three, read_bytes(path("area/3.MSG")));
  EXPECT_TRUE(is_link("LASTREAD"));
}

}  // namespace
