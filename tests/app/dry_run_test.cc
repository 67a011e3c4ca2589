// The dry run's two pieces in the run control: taking the switch off the
// command line, and the plan of deletions and renames that a dry run keeps
// in place of making them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/console.h"
#include "core/changes.h"
#include "core/kelpie.h"
#include "tests/support/test_support.h"

namespace {

// Each case runs `args` through take_long_options and compares the flags and the arguments that
// stay behind. The `--log` rows show that its value is cut at the first "=" (`--LOG=a=b` gives
// `a=b`), that a separate value is taken even when it starts with "--", and that the later one
// wins, so the second `--log` row ends with `--x` and no unknown option.
TEST(LongOptions, AreTakenOutWhereverTheyAreAndInAnyLetterCase) {
  const struct {
    // `left` leaves out the program name, which must stay at argv[0].
    std::vector<std::string> args, left;
    bool dry_run, help, version;
    const char* log;      // null: none
    const char* unknown;  // null: none
  } cases[] = {
      {{"--dry-run", "-S", "AREA"}, {"-S", "AREA"}, true, false, false, nullptr, nullptr},
      {{"-D", "--DRY-RUN", "30", "AREA"}, {"-D", "30", "AREA"}, true, false, false, nullptr, nullptr},
      {{"-S", "AREA", "--Dry-Run"}, {"-S", "AREA"}, true, false, false, nullptr, nullptr},
      {{"--dry-run", "-S", "--dry-run"}, {"-S"}, true, false, false, nullptr, nullptr},
      {{"--dry-run"}, {}, true, false, false, nullptr, nullptr},
      {{}, {}, false, false, false, nullptr, nullptr},
      {{"--log", "Run.Log", "AREA"}, {"AREA"}, false, false, false, "Run.Log", nullptr},
      {{"--LOG=a=b", "-S", "--Log", "--x"}, {"-S"}, false, false, false, "--x", nullptr},
      {{"-D", "--log=l", "30"}, {"-D", "30"}, false, false, false, "l", nullptr},
      {{"AREA", "--Help", "--VERSION"}, {"AREA"}, false, true, true, nullptr, nullptr},
      // Near misses are long options that nothing knows; the first is kept.
      {{"--dry-runs", "---dry-run", "--dry", "-dry-run", "dry-run", "--dry_run", "--dry-run=yes", "--", "--helps"},
       {"-dry-run", "dry-run"},
       false, false, false, nullptr, "--dry-runs"},
      {{"--logs=x", "--log"}, {}, false, false, false, "", "--logs=x"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = {"kelpie"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once `storage` is complete, since growing the vector could move the
    // strings and leave earlier pointers dangling.
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    SCOPED_TRACE(testing::PrintToString(c.args));
    int argc = int(argv.size() - 1);
    LongOptions found = take_long_options(&argc, argv.data());
    EXPECT_EQ(c.dry_run, found.settings.dry_run);
    EXPECT_EQ(c.help, found.help);
    EXPECT_EQ(c.version, found.version);
    // "(none)" stands in for null, so a `--log` at the end of the line, which yields an empty
    // text, is told apart from no `--log` at all.
    EXPECT_EQ(c.log ? std::string(c.log) : "(none)", found.log ? std::string(found.log) : "(none)");
    EXPECT_EQ(c.unknown ? std::string(c.unknown) : "(none)", found.unknown ? std::string(found.unknown) : "(none)");
    // The count includes the program name: two arguments left give 3. It is an ASSERT because the
    // loop below indexes argv by the expected size.
    ASSERT_EQ(int(c.left.size()) + 1, argc);
    EXPECT_STREQ("kelpie", argv[0]);
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(c.left[i], argv[i + 1]);
    // The shortened list must still end in a null pointer, now at the new argc.
    EXPECT_EQ(nullptr, argv[size_t(argc)]);
  }
}

// Every test starts with three files in its own directory and a `changes_` that makes real
// changes; the dry-run test replaces it with a planning one.
class PlannedChanges : public testing::Test {
 protected:
  void SetUp() override {
    write_text(dir_ / "1.MSG", "one");
    write_text(dir_ / "2.MSG", "two");
    write_text(dir_ / "3.MSG", "three");
  }
  std::string dos(const std::string& name) const { return dir_.path() + "\\" + name; }
  // Gives the path where the bytes of `name` lie at present, or "(gone)" when current_name_of
  // reports failure; the buffer is read only on success.
  std::string name_now(const std::string& name) const {
    char now[256];
    return changes_.current_name_of(dos(name).c_str(), now, sizeof now) ? std::string(now) : std::string("(gone)");
  }

  TempDir dir_;
  // Declared before `changes_`, whose initializer uses it: members are built in declaration order.
  Output output_{&console()};
  Changes changes_{false, output_};
};

TEST_F(PlannedChanges, ARealRunMakesTheChanges) {
  EXPECT_EQ(0, changes_.delete_or_describe(dos("1.MSG").c_str()));
  EXPECT_EQ(0, changes_.rename_or_describe(dos("2.MSG").c_str(), dos("1.MSG").c_str()));
  // The rename above has filled 1.MSG again, so this one is refused and 3.MSG stays where it is.
  EXPECT_EQ(-1, changes_.rename_or_describe(dos("3.MSG").c_str(), dos("1.MSG").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "3.MSG"}), list_dir(dir_.path()));
  EXPECT_FALSE(changes_.exists_as_planned(dos("2.MSG").c_str()));
  EXPECT_EQ(dos("1.MSG"), name_now("1.MSG"));
}

TEST_F(PlannedChanges, ADryRunDescribesThemAndReasonsOnThePlan) {
  changes_ = Changes(true, output_);
  // Captured from before the first call, so the comparison below also proves that refused changes
  // print nothing.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, changes_.delete_or_describe(dos("1.MSG").c_str()));
  EXPECT_FALSE(changes_.exists_as_planned(dos("1.msg").c_str()));  // names without regard to letter case
  EXPECT_EQ(-1, changes_.delete_or_describe(dos("1.MSG").c_str()));  // already gone: no line
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(-1, changes_.delete_or_describe(dos("9.MSG").c_str()));  // never there
  EXPECT_EQ(ENOENT, errno);

  // The planned deletion has freed 1.MSG, though the file is still on disk.
  EXPECT_EQ(0, changes_.rename_or_describe(dos("2.MSG").c_str(), dos("1.MSG").c_str()));
  EXPECT_EQ(-1, changes_.rename_or_describe(dos("3.MSG").c_str(), dos("1.MSG").c_str()));  // taken again
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, changes_.rename_or_describe(dos("2.MSG").c_str(), dos("4.MSG").c_str()));  // moved away
  EXPECT_EQ(ENOENT, errno);
  // Chains onto the first rename: 5.MSG now stands for the bytes on disk in 2.MSG, and 1.MSG is
  // free for the next line.
  EXPECT_EQ(0, changes_.rename_or_describe(dos("1.MSG").c_str(), dos("5.MSG").c_str()));
  EXPECT_EQ(0, changes_.rename_or_describe(dos("3.MSG").c_str(), dos("1.MSG").c_str()));
  EXPECT_EQ("Would delete " + dos("1.MSG") + "\n" +
                "Would rename " + dos("2.MSG") + " to " + dos("1.MSG") + "\n" +
                "Would rename " + dos("1.MSG") + " to " + dos("5.MSG") + "\n" +
                "Would rename " + dos("3.MSG") + " to " + dos("1.MSG") + "\n",
            testing::internal::GetCapturedStdout());

  // The bytes each name would hold lie under these names now.
  EXPECT_EQ(dos("3.MSG"), name_now("1.MSG"));
  EXPECT_EQ("(gone)", name_now("2.MSG"));
  EXPECT_EQ("(gone)", name_now("3.MSG"));
  EXPECT_EQ(dos("2.MSG"), name_now("5.MSG"));
  EXPECT_EQ(dos("7.MSG"), name_now("7.MSG"));  // untouched names are themselves
  EXPECT_TRUE(changes_.exists_as_planned(dos("5.MSG").c_str()));
  EXPECT_FALSE(changes_.exists_as_planned(dos("3.MSG").c_str()));

  // Nothing moved on disk.
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}), list_dir(dir_.path()));
  // The listing alone would not show a move, because 1.MSG exists in the finished plan too, with
  // the bytes of 3.MSG.
  EXPECT_EQ("one", [&] { Bytes b = read_bytes(dir_ / "1.MSG"); return std::string(b.begin(), b.end()); }());

  changes_ = Changes(true, output_);  // a second run's plan starts empty
  EXPECT_TRUE(changes_.exists_as_planned(dos("2.MSG").c_str()));
  EXPECT_FALSE(changes_.exists_as_planned(dos("5.MSG").c_str()));
}

}  // namespace
