// --check and --repair on a small system: area 7 in AREA through the release
// 1.20 files, with LASTREAD, USER.DAT and LREAD.DAT. Each defect is planted
// alone in a sound base; the check names it on one line and changes nothing,
// and the repair mends it (the check is clean after) or leaves every byte.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/support/index_writer.h"
#ifndef _WIN32
#include "tests/e2e/live_system.h"
#endif

namespace {

const std::string kHead = kBanner + kProcessing;

// For area 7, used throughout these tests, the pointer is the word at byte 256 + 14 = 270.
Bytes user_record(const std::string& name, int area, uint16_t pointer) {
  Bytes record(1024, 0);
  std::copy(name.begin(), name.end(), record.begin());
  put_i16(&record[256 + 2 * area], pointer);
  return record;
}

// A SYSMSG.DAT record: the fixed part and the counted directory.
Bytes sysmsg_record(const std::string& directory, bool echomail) {
  // The directory text starts at byte 142 and its length is held in the single byte at 118, so it
  // can be at most 255 characters. "OTHER" gives a record of 147 bytes.
  Bytes record(142, 0);
  put_i16(&record[94], echomail ? 0x0020 : 0);
  record[118] = uint8_t(directory.size());
  record.insert(record.end(), directory.begin(), directory.end());
  return record;
}

// The members are public because the planting functions below take a Check&. Code in a test's
// derived class could not reach protected members through a reference to the base.
class Check : public KelpieRun {
 public:
  using KelpieRun::path;
  void SetUp() override {
    make_dir(path("sys"));
    make_dir(path("AREA"));
    make_dir(path("OTHER"));
    // Within this class the name means the member function below, not the C library's system().
    system(false);
    // Messages 1 to 6; 3 replies to 2 and 2 to 1, which names 2 as its next.
    for (int n = 1; n <= 6; ++n) {
      MessageFields fields;
      if (n == 2 || n == 3) fields.reply_to = int16_t(n - 1);
      if (n == 1 || n == 2) fields.next_reply = int16_t(n + 1);
      write_message(path("AREA"), std::to_string(n) + ".MSG", fields);
    }
    write_message(path("OTHER"), "1.MSG");
    // The base has to be free of findings, so these words stay at the edges of what is accepted: 0
    // and -1 name no message, and 6 equals the highest number.
    write_bytes(area("LASTREAD"), words({0, 3, -1, 6}));
    write_bytes(path("USER.DAT"), joined({user_record("Ann", 7, 4), user_record("Ben", 7, 0)}));
    // Records the rebuild of a renumbering would drop or change.
    write_bytes(area("LREAD.DAT"), joined({lread_record(1, 1, 1), lread_record(2, 0, 5), lread_record(3, 0, 0)}));
  }

  // Areas 3 (OTHER) and 7 (AREA); area 7 echomail or not.
  void system(bool echomail) {
    // The index has to agree with the layout of SYSMSG.DAT: area 3 starts at 0 and area 7 right
    // behind it, at the size of the first record. Calling this again replaces both files, which is
    // how a test turns area 7 into echomail.
    Bytes other = sysmsg_record("OTHER", false);
    write_bytes(path("sys/SYSMSG.DAT"), joined({other, sysmsg_record("AREA", echomail)}));
    write_index(path("sys/NUMBER.MDX"), {{"00003", 0}, {"00007", int32_t(other.size())}});
  }

  std::string area(const std::string& name) const { return path("AREA/" + name); }
  RunResult check(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-Q", "-2", "-O", "sys", "--check", "7"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
  RunResult repair(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-Q", "-2", "-O", "sys", "--repair", "7"};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
  // The snapshot covers the whole temporary directory, including USER.DAT and the system files, so
  // a change outside the area is noticed too. Keys are relative paths such as AREA/5.MSG, and
  // those of directories end in a slash.
  Tree tree() const { return snapshot(dir_.path()); }
};

TEST_F(Check, ACleanBaseHasNoFindings) {
  const Tree before = tree();
  RunResult r = check();
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(kHead + "Checked AREA\\: 0 findings\n", r.out);
  EXPECT_EQ("", r.err);
  r = repair();
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ(kHead + "Repaired AREA\\: 0 findings, 0 mended, 0 left\n", r.out);
  EXPECT_EQ("", first_difference(before, tree()));
}

// One defect with its expected report and outcome. An empty mended function means that the repair
// must leave the defect; otherwise it is called after planting, so it may read files the defect
// did not touch.
struct Planted {
  const char* keyword;
  const char* line;  // the finding's line, after "<keyword> 7 "
  std::function<void(Check&)> plant;
  // The files a repair changes, with their bytes afterwards; none when the
  // defect is left as it is.
  std::function<Tree(Check&)> mended;
};

TEST_F(Check, EachDefectIsFoundAloneAndMendedOnlyWhenItHasOneAnswer) {
  // Message 5 has no links in the base, so its original bytes are also the right result once a
  // planted link to 40 is cleared. They are read before the first defect is planted.
  const Bytes message5 = read_bytes(area("5.MSG"));
  const std::vector<Planted> cases = {
      {"short-header", "9.MSG holds 100 bytes, less than the 190-byte header",
       [](Check& t) { write_bytes(t.area("9.MSG"), Bytes(100, 'x')); }, nullptr},
      {"duplicate-number", "3.MSG and 03.MSG both stand for message 3",
       [](Check& t) { write_bytes(t.area("03.MSG"), read_bytes(t.area("3.MSG"))); }, nullptr},
      {"bad-name", "NOTE.MSG name stands for no message number",
       [](Check& t) { write_message(t.area(""), "NOTE.MSG"); }, nullptr},
      {"over-maximum", "2000.MSG message number 2000 is above the maximum of 1024",
       [](Check& t) { write_message(t.area(""), "2000.MSG"); }, nullptr},
      {"dangling-reply", "5.MSG reply field names 40, which is no message",
       [&](Check& t) { write_bytes(t.area("5.MSG"), with_links(message5, 40, 0)); },
       [&](Check&) { return Tree{{"AREA/5.MSG", message5}}; }},
      {"dangling-next", "5.MSG next-reply field names 40, which is no message",
       [&](Check& t) { write_bytes(t.area("5.MSG"), with_links(message5, 0, 40)); },
       [&](Check&) { return Tree{{"AREA/5.MSG", message5}}; }},
      {"reply-loop", "3.MSG reply fields go round in a circle: 1 -> 3 -> 2 -> 1",
       [](Check& t) { write_bytes(t.area("1.MSG"), with_links(read_bytes(t.area("1.MSG")), 3, 2)); },
       [](Check& t) { return Tree{{"AREA/3.MSG", with_links(read_bytes(t.area("3.MSG")), 0, 0)}}; }},
      {"lastread-beyond", "LASTREAD pointer 5 is 9, above the highest message number 6",
       [](Check& t) { write_bytes(t.area("LASTREAD"), words({0, 3, -1, 6, 9})); },
       [](Check&) { return Tree{{"AREA/LASTREAD", words({0, 3, -1, 6, 6})}}; }},
      {"user-beyond", "USER.DAT record 2 is 300 for area 7, above the highest message number 6",
       [](Check& t) {
         // Ben's pointer of 300 is expected to come down to 6, the highest message number, and not
         // to 0. Ann's record must stay as it is.
         write_bytes(t.path("USER.DAT"), joined({user_record("Ann", 7, 4), user_record("Ben", 7, 300)}));
       },
       [](Check&) { return Tree{{"USER.DAT", joined({user_record("Ann", 7, 4), user_record("Ben", 7, 6)})}}; }},
      {"lread-beyond", "LREAD.DAT record 2 pointer 2 is 65535, above the highest message number 6",
       [](Check& t) {
         // 65535 has the same bits as -1 in 16 bits. Here it must be read as an unsigned number
         // and reported, whereas the -1 in LASTREAD is no finding.
         write_bytes(t.area("LREAD.DAT"),
                     joined({lread_record(1, 1, 1), lread_record(2, 0, 65535), lread_record(3, 0, 0)}));
       },
       [](Check&) {
         return Tree{{"AREA/LREAD.DAT", joined({lread_record(1, 1, 1), lread_record(2, 0, 6), lread_record(3, 0, 0)})}};
       }},
      {"lastread-odd", "LASTREAD holds 9 bytes, not a whole number of 2-byte words",
       [](Check& t) { write_bytes(t.area("LASTREAD"), joined({words({0, 3, -1, 6}), Bytes{7}})); }, nullptr},
      {"userdat-partial", "USER.DAT holds 2058 bytes, not a whole number of 1,024-byte records",
       [](Check& t) {
         // Two whole records and ten extra bytes make 2 * 1024 + 10 = 2058. Cutting or filling up
         // the rest would be a guess, so the repair leaves the file alone.
         write_bytes(t.path("USER.DAT"), joined({user_record("Ann", 7, 4), user_record("Ben", 7, 0), Bytes(10, 1)}));
       },
       nullptr},
      {"lread-partial", "LREAD.DAT holds 27 bytes, not a whole number of 8-byte records",
       [](Check& t) {
         // Three records of 8 bytes and three extra bytes make 27.
         write_bytes(t.area("LREAD.DAT"),
                     joined({lread_record(1, 1, 1), lread_record(2, 0, 5), lread_record(3, 0, 0), Bytes{1, 2, 3}}));
       },
       nullptr},
      {"journal-pending", "AREA\\ KELPIE.JNL holds a run that was interrupted",
       [](Check& t) { write_bytes(t.area("KELPIE.JNL"), Bytes(60, 0)); }, nullptr},
      {"echomail-no-1", "AREA\\ echomail area without message 1",
       [](Check& t) {
         // Removing message 1 would leave the reply field of message 2 pointing at nothing and add
         // a second finding. That link is cleared as well, while its next reply 3 is kept, so the
         // missing message stays the only defect.
         t.system(true);
         std::remove(t.area("1.MSG").c_str());
         write_bytes(t.area("2.MSG"), with_links(read_bytes(t.area("2.MSG")), 0, 3));
       },
       nullptr},
  };
  const Tree clean = tree();
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.keyword);
    c.plant(*this);
    // This snapshot is taken with the defect in place, to prove that the check changes nothing. It
    // is also the starting point for what the repair should leave.
    const Tree planted = tree();
    RunResult r = check();
    EXPECT_EQ(13, r.exit_code) << r.out;
    EXPECT_EQ(kHead + c.keyword + " 7 " + c.line + "\nChecked AREA\\: 1 finding\n", r.out);
    EXPECT_EQ("", first_difference(planted, tree()));

    // For a mended case only the named files are replaced in the expected tree. For the others the
    // planted state itself is expected, so a repair that touches an unrelated file fails in both.
    Tree expected = planted;
    if (c.mended)
      for (const auto& [name, bytes] : c.mended(*this)) expected[name] = bytes;
    r = repair();
    if (c.mended) {
      EXPECT_EQ(0, r.exit_code) << r.out;
      // USER.DAT's step ends with its blank line, as in every run.
      const std::string user_step = std::string(c.keyword) == "user-beyond" ? "\n" : "";
      EXPECT_EQ(kHead + c.keyword + " 7 " + c.line + "\n" + user_step + "Repaired AREA\\: 1 finding, 1 mended, 0 left\n",
                r.out);
      // A second check confirms that the mending removed the defect and brought in no new one.
      EXPECT_EQ(0, check().exit_code);
    } else if (std::string(c.keyword) == "journal-pending") {
      // As the next run: a journal that does not match is refused.
      EXPECT_EQ(12, r.exit_code) << r.out;
    } else {
      EXPECT_EQ(13, r.exit_code) << r.out;
      EXPECT_EQ(kHead + c.keyword + " 7 " + c.line + "\nRepaired AREA\\: 1 finding, 0 mended, 1 left\n", r.out);
    }
    EXPECT_EQ("", first_difference(expected, tree()));
    // Back to the clean base for the next case.
    for (const auto& entry : tree())
      if (!clean.count(entry.first)) std::remove(path(entry.first).c_str());
    // Files added by the defect are gone by now; this puts back the ones it changed or removed.
    // Directory entries are skipped, as they have no bytes to write.
    for (const auto& [name, bytes] : clean)
      if (name.back() != '/') write_bytes(path(name), bytes);
    // The loop stops here if the base is not fully restored, since leftovers would add findings to
    // the cases that follow.
    ASSERT_EQ("", first_difference(clean, tree()));
  }
}

// Two of the three defects can be mended and the badly named file cannot, so the exit code is
// still 13. NOTE.MSG holds only 10 bytes, but it is reported for its name alone and not also for a
// short header.
TEST_F(Check, ARepairInADryRunSaysWhatItWouldMendAndChangesNothing) {
  write_bytes(area("5.MSG"), with_links(read_bytes(area("5.MSG")), 40, 0));
  write_bytes(area("LASTREAD"), words({0, 3, -1, 9}));
  write_bytes(area("NOTE.MSG"), Bytes(10, 0));
  const Tree before = tree();
  RunResult r = repair({"--dry-run"});
  EXPECT_EQ(13, r.exit_code) << r.out;
  // The dry-run notice comes between the banner and the processing line, so kHead cannot be used
  // here. In LASTREAD, 0 and -1 do not count as pointers, which leaves 3 and 9, and only 9 would
  // change: 1 of 2.
  EXPECT_EQ(kBanner + "Dry run: nothing will be changed\n" + kProcessing +
                "dangling-reply 7 5.MSG reply field names 40, which is no message\n"
                "bad-name 7 NOTE.MSG name stands for no message number\n"
                "lastread-beyond 7 LASTREAD pointer 4 is 9, above the highest message number 6\n"
                "Would relink AREA\\5.MSG: reply to 0, next reply 0\n"
                "Would update AREA\\LASTREAD: 1 of 2 pointers change\n"
                "Would repair AREA\\: 3 findings, 2 would be mended, 1 left\n",
            r.out);
  EXPECT_EQ("", first_difference(before, tree()));
}

// Area 7 has one finding and area 3 none, yet the whole run ends with 13. The total of 7 found is
// the six messages of AREA plus the one in OTHER, whose LASTREAD word 1 equals its highest number.
TEST_F(Check, EveryAreaIsCheckedAndTheLogCountsTheFindings) {
  write_bytes(area("LASTREAD"), words({0, 3, -1, 9}));
  write_bytes(path("OTHER/LASTREAD"), words({1}));
  RunResult r = run({"-Q", "-2", "-O", "sys", "--check", "--areas", "7,3", "--log", "kelpie.log"});
  EXPECT_EQ(13, r.exit_code) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("lastread-beyond 7 LASTREAD pointer 4 is 9, above the highest message number 6\n"
                       "Checked AREA\\: 1 finding\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Checked OTHER\\: 0 findings\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Total: 2 areas, 7 found, 1 findings; 1 did not end with 0\n")) << r.out;
  EXPECT_EQ("check", log_field(path("kelpie.log"), "run"));
  const Bytes log = read_bytes(path("kelpie.log"));
  const std::string lines(log.begin(), log.end());
  EXPECT_NE(std::string::npos, lines.find(" area=7 number=7 ")) << lines;
  EXPECT_NE(std::string::npos, lines.find(" findings=1 exit=13 result=findings ")) << lines;
  EXPECT_NE(std::string::npos, lines.find(" check=check findings=1 exit=13 ")) << lines;

  // A clean area has to log its zero findings explicitly. The separate log file keeps the fields
  // of the first run out of the lookup.
  r = run({"-Q", "-2", "-O", "sys", "--check", "--log", "one.log", "3"});
  EXPECT_EQ(0, r.exit_code) << r.out;
  EXPECT_EQ("0", log_field(path("one.log"), "findings"));
  EXPECT_EQ("0", log_field(path("one.log"), "exit"));
}

TEST_F(Check, AHeldAreaIsReportedAndTheLineIsRefusedWithWritesOrBothOptions) {
  const Tree before = tree();
  RunResult r;
#ifndef _WIN32
  // The test holds an exclusive lock on the area's directory, standing in for another run. Both
  // the check and the repair have to give up with code 10, and closing the descriptor releases the
  // lock.
  int fd = open(path("AREA").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  r = check();
  EXPECT_EQ(10, r.exit_code) << r.out;
  EXPECT_EQ(kHead + "Area AREA\\ is in use by another run of KELPIE\n", r.out);
  EXPECT_EQ(10, repair().exit_code);
  close(fd);
#endif

  r = check({"--repair"});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("--repair checks as well; give --check or --repair, not both\n")) << r.out;
  r = check({"-W"});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("-W stores options and --check and --repair change none")) << r.out;
  EXPECT_EQ("", first_difference(before, tree()));
}

#ifndef _WIN32
TEST_F(Check, AFileThatCannotBeReadIsSaidAndTheRestIsChecked) {
  // The run is made as an ordinary user because mode bits do not stop the superuser from reading.
  // That user needs access to the rest of the tree, so it is opened up before 4.MSG alone is
  // closed.
  open_to_everyone(dir_.path());
  chmod(area("4.MSG").c_str(), 0);
  const Tree before = tree();
  RunOptions options;
  options.cwd = dir_.path();
  const auto as_ordinary_user = [] {
    // If the change of user fails, the child ends with 124, which matches none of the expected
    // codes, so the test fails instead of running with too many rights.
    if (!become_ordinary_user()) _exit(124);
  };
  RunResult r = run_in_child({"-Q", "-2", "-O", "sys", "--check", "7"}, options, as_ordinary_user);
  // A file that cannot be read gives code 11 even with no findings, since the check is incomplete.
  // Once there is a finding as well, as in the repair below, 13 takes precedence.
  EXPECT_EQ(11, r.exit_code) << r.out;
  EXPECT_EQ(kHead + "Can't read AREA\\4.MSG\nChecked AREA\\: 0 findings\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("AREA/4.MSG: Permission denied\n")) << r.err;

  write_message(area(""), "NOTE.MSG");
  r = run_in_child({"-Q", "-2", "-O", "sys", "--repair", "7"}, options, as_ordinary_user);
  EXPECT_EQ(13, r.exit_code) << r.out;
  EXPECT_EQ(kHead + "bad-name 7 NOTE.MSG name stands for no message number\nCan't read AREA\\4.MSG\n"
                    "Repaired AREA\\: 1 finding, 0 mended, 1 left\n",
            r.out);
  // The planted file is removed by hand, because the repair leaves it. The comparison then shows
  // that the repair changed nothing else.
  std::remove(area("NOTE.MSG").c_str());
  EXPECT_EQ("", first_difference(before, tree()));
}
#endif

}  // namespace
