// Dry runs: the same area and options run once with --dry-run and once
// without. The dry run must leave every byte and name of the tree as it was,
// end with the real run's exit code, print the real run's lines, and describe
// in its "Would ..." lines exactly the changes that the real run then makes.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/e2e/e2e.h"
#include "tests/support/index_writer.h"

namespace {

const std::string kDryRun = "Dry run: nothing will be changed\n";

// A name as the program forms it or as it lies on disk, in one form: upper
// case, "/" between components, relative to the run's directory.
std::string key_of(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c == '\\') c = '/';
  }
  return name;
}

// The real run's output is the dry run's without its own lines. A "Would"
// line may follow a verbose progress text that has no line end of its own.
std::string without_dry_run_lines(std::string out) {
  size_t at = out.find(kDryRun);
  if (at != std::string::npos) out.erase(at, kDryRun.size());
  while ((at = out.find("Would ")) != std::string::npos) {
    size_t end = out.find('\n', at);
    out.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  return out;
}

std::vector<std::string> would_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    size_t would = line.find("Would ");
    if (would != std::string::npos) lines.push_back(line.substr(would));
    start = end + 1;
  }
  return lines;
}

// Takes `prefix` off the front of `line`.
bool take_prefix(std::string* line, const std::string& prefix) {
  if (line->compare(0, prefix.size(), prefix) != 0) return false;
  line->erase(0, prefix.size());
  return true;
}

// Splits "NAME<separator>REST" at the last separator.
bool split_last(const std::string& line, const std::string& separator, std::string* name, std::string* rest) {
  size_t at = line.rfind(separator);
  if (at == std::string::npos) return false;
  *name = line.substr(0, at);
  *rest = line.substr(at + separator.size());
  return true;
}

// The pointers of a pointer file before and after the real run: how many
// there were and how many changed. LASTREAD: every whole word above 0.
// USER.DAT: the word of `area` in every whole record, when not 0.
struct PointerCount {
  int changed = 0, total = 0;
};

PointerCount count_pointers(const std::string& key, const Bytes& before, const Bytes& after, int area) {
  PointerCount count;
  const bool users = key == "USER.DAT";
  const size_t step = users ? 1024 : 2, offset = users ? size_t(256 + 2 * area) : 0;
  EXPECT_EQ(before.size(), after.size()) << key;
  for (size_t at = offset; at + 2 <= before.size() && (!users || at - offset + 1024 <= before.size());
       at += step) {
    int16_t old_value = get_i16(&before[at]);
    if (users ? old_value == 0 : old_value <= 0) continue;
    ++count.total;
    if (at + 2 <= after.size() && get_i16(&after[at]) != old_value) ++count.changed;
  }
  return count;
}

// Applies the dry run's lines to the tree before the run and checks each
// against the tree after the real run; `tree` becomes the tree the lines
// describe.
// Files that a line says are rewritten as a whole (pointer files, KELPIE.DAT)
// take their bytes from the real run once the line has been checked.
void apply_would_lines(const std::vector<std::string>& lines, const Tree& before, const Tree& after, int area,
                       Tree* described) {
  Tree& tree = *described;
  tree = before;
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    std::string line = text, name, rest;
    int a = 0, b = 0;
    char tail[8] = "";
    if (take_prefix(&line, "Would delete ")) {
      EXPECT_EQ(1u, tree.erase(key_of(line)));
    } else if (take_prefix(&line, "Would rename ") && split_last(line, " to ", &name, &rest)) {
      std::string from = key_of(name), to = key_of(rest);
      ASSERT_EQ(1u, tree.count(from));
      EXPECT_EQ(0u, tree.count(to));
      tree[to] = tree[from];
      tree.erase(from);
    } else if (take_prefix(&line, "Would relink ") && split_last(line, ": reply to ", &name, &rest) &&
               std::sscanf(rest.c_str(), "%d, next reply %d%1s", &a, &b, tail) == 2) {
      std::string file = key_of(name);
      ASSERT_EQ(1u, tree.count(file));
      ASSERT_GE(tree[file].size(), 190u);
      put_i16(&tree[file][184], int16_t(a));
      put_i16(&tree[file][188], int16_t(b));
    } else if (take_prefix(&line, "Would update ") && split_last(line, ": ", &name, &rest) &&
               std::sscanf(rest.c_str(), "%d of %d pointers chang%1s", &a, &b, tail) == 3 &&
               rest.substr(rest.size() - 7) == " change") {
      std::string file = key_of(name);
      ASSERT_EQ(1u, before.count(file));
      ASSERT_EQ(1u, after.count(file));
      PointerCount count = count_pointers(file, before.at(file), after.at(file), area);
      EXPECT_EQ(count.changed, a);
      EXPECT_EQ(count.total, b);
      tree[file] = after.at(file);
    } else if (take_prefix(&line, "Would rebuild ") && split_last(line, ": ", &name, &rest) &&
               std::sscanf(rest.c_str(), "%d records kept, %d droppe%1s", &a, &b, tail) == 3 &&
               rest.substr(rest.size() - 8) == " dropped") {
      std::string file = key_of(name);
      size_t records = before.count(file) ? before.at(file).size() / 8 : 0;
      ASSERT_EQ(1u, after.count(file));
      EXPECT_EQ(size_t(a) * 8, after.at(file).size());
      EXPECT_EQ(records, size_t(a + b));
      tree[file] = after.at(file);
    } else if (take_prefix(&line, "Would write area ") && split_last(line, " parameters to ", &name, &rest) &&
               std::sscanf(name.c_str(), "%d%1s", &a, tail) == 1) {
      std::string file = key_of(rest);
      size_t offset = size_t(a) * 10;
      ASSERT_EQ(1u, after.count(file));
      const Bytes& written = after.at(file);
      ASSERT_GE(written.size(), offset + 10);
      // Only the area's record may differ from what was there (a new file
      // holds that record throughout).
      Bytes expected = before.count(file) ? before.at(file) : Bytes();
      if (expected.empty())
        for (int k = 0; k < 256; ++k) expected.insert(expected.end(), &written[offset], &written[offset] + 10);
      if (expected.size() < offset + 10) expected.resize(offset + 10);
      for (size_t i = 0; i < 10; ++i) expected[offset + i] = written[offset + i];
      EXPECT_EQ(expected, written);
      tree[file] = written;
    } else {
      ADD_FAILURE() << "not a line of a dry run";
    }
  }
}

Bytes user_record(const std::string& name, int area, uint16_t pointer) {
  Bytes record(1024, 0);
  std::copy(name.begin(), name.end(), record.begin());
  put_i16(&record[256 + 2 * area], pointer);
  return record;
}

// A SYSMSG.DAT whose record for the area lies at `offset`.
Bytes sysmsg_file(size_t offset, const std::string& directory, bool echomail) {
  Bytes file(offset + 142 + directory.size(), 0);
  put_i16(&file[offset + 94], echomail ? 0x0020 : 0);
  file[offset + 118] = uint8_t(directory.size());
  for (size_t i = 0; i < directory.size(); ++i) file[offset + 142 + i] = uint8_t(directory[i]);
  return file;
}

// An ordinary area of messages 1..10: 5 and 9 sent, 3 and 8 a reply chain,
// 7 replying to the deleted 5.
void ordinary_area(const std::string& root) {
  std::string area = root + "/area";
  make_dir(area);
  for (int n = 1; n <= 10; ++n) {
    MessageFields fields;
    if (n == 5 || n == 9) fields.attribute = 0x0008;
    if (n == 3) fields.next_reply = 8;
    if (n == 8) fields.reply_to = 3;
    if (n == 7) fields.reply_to = 5;
    write_message(area, std::to_string(n) + ".MSG", fields);
  }
  write_bytes(area + "/LASTREAD", words({10, 5, 3, 0, -2, 2}));
}

// Echomail area 12 through SYSTEM0C.DAT: message 1 (sent, never deleted) has
// links the renumbering rewrites; USER.DAT has words for area 12.
void echomail_area(const std::string& root) {
  std::string area = root + "/area";
  make_dir(area);
  make_dir(root + "/sys");
  write_bytes(root + "/sys/SYSTEM0C.DAT", system_record("AREA", true));
  write_message(area, "1.MSG", {0, 5, 0x0008, 8, ""});
  write_message(area, "2.MSG", {0, 0, 0, 8, ""});
  write_message(area, "5.MSG", {0, 0, 0x0008, 0, ""});
  write_message(area, "8.MSG", {0, 2, 0, 0, ""});
  write_message(area, "11.MSG", {0, 0, 0x0004, 0, ""});
  write_bytes(area + "/LASTREAD", words({11, 8, 5, 1}));
  write_bytes(root + "/USER.DAT", joined({user_record("Ann", 12, 5), user_record("Ben", 12, 0),
                                          user_record("Cleo", 12, 11), user_record("Dan", 12, 2)}));
}

// Release 1.20 area 7 through NUMBER.MDX and SYSMSG.DAT, with all three
// pointer files and a stale LREAD.OLD.
void release_120_area(const std::string& root) {
  std::string area = root + "/area";
  make_dir(area);
  make_dir(root + "/sys");
  write_index(root + "/sys/NUMBER.MDX", {{"00003", 9000}, {"00007", 40}, {"00300", 300}});
  write_bytes(root + "/sys/SYSMSG.DAT", sysmsg_file(40, "AREA", false));
  for (int n : {1, 2, 4, 6, 9}) write_message(area, std::to_string(n) + ".MSG", {0, 0, uint16_t(n == 4 ? 0x0008 : 0), 0, ""});
  write_bytes(area + "/LASTREAD", words({9, 4, 1}));
  write_bytes(area + "/LREAD.DAT", joined({lread_record(0xA1A2A3A4, 9, 4), lread_record(2, 1, 1),
                                           lread_record(3, 0, 6), Bytes{1, 2, 3}}));
  write_bytes(area + "/LREAD.OLD", Bytes(16, 0x55));
  write_bytes(root + "/USER.DAT", joined({user_record("Ann", 7, 6), user_record("Ben", 7, 9)}));
}

// An area in lower case, as Linux software writes it.
void lower_case_area(const std::string& root) {
  std::string area = root + "/area";
  make_dir(area);
  write_message(area, "1.msg", {0, 0, 0x0004, 0, ""});
  write_message(area, "3.msg", {0, 1, 0, 0, ""});
  write_message(area, "4.msg", {0, 3, 0, 0, ""});
  write_bytes(area + "/lastread", words({4}));
}

// A file too short to be read holds the number a survivor would take.
void blocked_area(const std::string& root) {
  std::string area = root + "/area";
  make_dir(area);
  write_message(area, "1.MSG");
  write_message(area, "2.MSG");
  write_bytes(area + "/3.MSG", Bytes(100, 'x'));
  write_message(area, "4.MSG", {0, 0, 0x0008, 0, ""});
  write_message(area, "5.MSG");
  write_bytes(area + "/LASTREAD", words({5}));
}

// Area 12 with its system directory, for the parameter file.
void parameter_area(const std::string& root, bool existing) {
  make_dir(root + "/area");
  make_dir(root + "/sys");
  write_bytes(root + "/sys/SYSTEM0C.DAT", system_record("AREA"));
  write_message(root + "/area", "1.MSG");
  if (existing) write_bytes(root + "/sys/KELPIE.DAT", Bytes(2560, 0x11));
}

struct DryRunCase {
  const char* name;
  std::function<void(const std::string&)> setup;
  std::vector<std::string> args;
  int exit_code;
  int area;  // whose USER.DAT words count
  std::string faketime = "";
};

using DryRun = KelpieRun;

TEST_F(DryRun, ChangesNothingAndDescribesWhatTheRealRunDoes) {
  const DryRunCase cases[] = {
      {"delete, renumber, relink, LASTREAD", ordinary_area, {"-S", "-R", "area"}, 0, 0},
      {"the same, verbose", ordinary_area, {"-V", "-S", "-R", "area"}, 0, 0},
      {"the same, quiet", ordinary_area, {"-Q", "-S", "-R", "area"}, 0, 0},
      {"without relinking", ordinary_area, {"-S", "-F", "-R", "area"}, 0, 0},
      {"deletion alone", ordinary_area, {"-S", "-N", "2", "3", "area"}, 0, 0},
      {"threshold stop", ordinary_area, {"-S", "-R", "-T3", "area"}, 0, 0},
      {"old messages", ordinary_area, {"-D", "30", "-R", "area"}, 0, 0, "2026-12-22 12:00:00"},
      {"echomail, message 1 and USER.DAT", echomail_area, {"-V", "-S", "-K", "-R", "-O", "sys", "12"}, 0, 12},
      {"release 1.20, all three pointer files", release_120_area, {"-2", "-S", "-R", "-O", "sys", "7"}, 0, 7},
      {"lower-case area", lower_case_area, {"-K", "-R", "area"}, 0, 0},
      {"renumbering refused", blocked_area, {"-S", "-R", "area"}, 9, 0},
      {"new KELPIE.DAT", [](const std::string& root) { parameter_area(root, false); },
       {"-W", "-S", "-D5", "-O", "sys", "12"}, 4, 0},
      {"existing KELPIE.DAT", [](const std::string& root) { parameter_area(root, true); },
       {"-W", "-N1,2", "-O", "sys", "12"}, 4, 0},
  };
  for (const DryRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    c.setup(root.path());
    RunOptions options;
    options.cwd = root.path();
    options.faketime = c.faketime;
    Tree before = snapshot(root.path(), key_of);

    std::vector<std::string> dry_args = c.args;
    dry_args.insert(dry_args.begin() + long(dry_args.size() / 2), "--dry-run");
    RunResult dry = run_program(KELPIE_BINARY, dry_args, options);
    EXPECT_EQ(before, snapshot(root.path(), key_of));
    ASSERT_EQ(0u, dry.out.find(kBanner + kDryRun)) << dry.out;

    RunResult real = run_program(KELPIE_BINARY, c.args, options);
    Tree after = snapshot(root.path(), key_of);
    EXPECT_EQ(c.exit_code, real.exit_code);
    EXPECT_EQ(real.exit_code, dry.exit_code);
    EXPECT_EQ(real.out, without_dry_run_lines(dry.out));
    Tree described;
    apply_would_lines(would_lines(dry.out), before, after, c.area, &described);
    EXPECT_EQ(after, described) << dry.out;
  }
}

// The fixtures above are chosen so that every kind of line appears; a dry
// run that printed none would pass the comparison trivially.
TEST_F(DryRun, TheLinesOfARenumberingRun) {
  echomail_area(dir_.path());
  RunResult r = run({"-Q", "-S", "-K", "-R", "-O", "sys", "12", "--dry-run"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kDryRun + kProcessing +
                "Checking:\n"
                "Would delete AREA\\5.MSG\n"
                "Would delete AREA\\11.MSG\n"
                "Would relink AREA\\1.MSG: reply to 2, next reply 3\n"
                "Would relink AREA\\2.MSG: reply to 0, next reply 3\n"
                "Would rename AREA\\8.MSG to AREA\\3.MSG\n"
                "Would update AREA\\LASTREAD: 4 of 4 pointers change\n"
                "\n"
                "Would update USER.DAT: 2 of 3 pointers change\n",
            r.out);

  release_120_area(dir_ / "r120");
  RunOptions options;
  options.cwd = dir_ / "r120";
  r = run({"-Q", "-2", "-S", "-R", "-O", "sys", "7", "--dry-run"}, options);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(kBanner + kDryRun + kProcessing +
                "Checking:\n"
                "Would delete AREA\\4.MSG\n"
                "Would rename AREA\\6.MSG to AREA\\3.MSG\n"
                "Would rename AREA\\9.MSG to AREA\\4.MSG\n"
                "Would update AREA\\LASTREAD: 2 of 3 pointers change\n"
                "\n"
                "Would update USER.DAT: 2 of 2 pointers change\n"
                "Would delete AREA\\LREAD.OLD\n"
                "Would rebuild AREA\\LREAD.DAT: 2 records kept, 1 dropped\n",
            r.out);
}

TEST_F(DryRun, TheSwitchInAnyLetterCaseAnywhereOnTheLine) {
  const std::vector<std::string> lines[] = {
      {"--dry-run", "-D", "30", "-S", "area"},
      {"-D", "--DRY-RUN", "30", "-S", "area"},  // taken out before -D takes its value
      {"-D", "30", "-S", "area", "--Dry-Run"},
      {"-D30", "--dry-run", "-S", "--dry-run", "area"},
  };
  make_dir(path("area"));
  write_message(path("area"), "1.MSG", {dos_date(2026, 1, 1), 0, 0, 0, ""});
  write_message(path("area"), "2.MSG", {0, 0, 0x0008, 0, ""});
  Tree before = snapshot(dir_.path(), key_of);
  RunOptions at_noon;
  at_noon.faketime = "2026-12-22 12:00:00";
  const std::string tail = "Killing 2 messages....\nWould delete AREA\\1.MSG\nWould delete AREA\\2.MSG\n";
  for (const std::vector<std::string>& line : lines) {
    SCOPED_TRACE(line[0] + " " + line[1]);
    RunResult r = run(line, at_noon);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find(kBanner + kDryRun + kProcessing)) << r.out;
    EXPECT_EQ(tail, last_bytes(r.out, tail.size()));
    EXPECT_EQ(before, snapshot(dir_.path(), key_of));
  }
}

TEST_F(DryRun, OtherArgumentsKeepTheirMeaning) {
  // Alone, the switch leaves no argument: the usage, after the dry run's line.
  RunResult usage = run({});
  RunResult r = run({"--DRY-run"});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_EQ(kBanner + kDryRun + usage.out.substr(kBanner.size()), r.out);

  // An option error shows the banner a second time, without the line.
  RunResult error = run({"-D0", "area"});
  r = run({"-D0", "--dry-run", "area"});
  EXPECT_EQ(8, r.exit_code);
  EXPECT_EQ(kBanner + kDryRun + error.out.substr(kBanner.size()), r.out);

  // Near misses are not the switch: they are refused, and nothing changes.
  make_dir(path("area"));
  write_message(path("area"), "1.MSG", {0, 0, 0x0008, 0, ""});
  Tree before = snapshot(dir_.path(), key_of);
  // Each is refused as any unknown long option is, with the usage that
  // names them all (tests/e2e/long_options_test.cc holds its text).
  const std::string refused = run({"-Q", "-S", "--no-such-option", "area"}).out;
  const std::string unknown = "Unknown option --no-such-option\n";
  ASSERT_EQ(kBanner + unknown, refused.substr(0, kBanner.size() + unknown.size()));
  const std::string usage_text = refused.substr(kBanner.size() + unknown.size());
  EXPECT_EQ(usage.out.substr(kBanner.size(), usage_text.rfind("Long options: ")),
            usage_text.substr(0, usage_text.rfind("Long options: ")));
  for (const char* other : {"--dry-runs", "---dry-run", "--dry_run", "--dry", "--dry-run=yes"}) {
    SCOPED_TRACE(other);
    r = run({"-Q", "-S", other, "area"});
    EXPECT_EQ(8, r.exit_code);
    EXPECT_EQ(kBanner + "Unknown option " + other + "\n" + usage_text, r.out);
    EXPECT_EQ(before, snapshot(dir_.path(), key_of));
  }
}

}  // namespace

namespace {

// Takes write permission away from every file and directory under `root`
// but those under `spared`, which anyone may write.
void make_read_only(const std::string& root, const std::string& spared) {
  namespace fs = std::filesystem;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    bool spare = !spared.empty() && entry.path().string().rfind(root + "/" + spared, 0) == 0;
    fs::permissions(entry.path(), write, spare ? fs::perm_options::add : fs::perm_options::remove);
  }
  fs::permissions(root, fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(root, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec, fs::perm_options::add);
}

// A dry run only reads: on an area it may not write it complains of no file
// it opens, says what the real run there says, and the real run refuses
// before it changes anything. Permissions do not bind root, so a root test
// runs the program as an unprivileged user. (The index of a release 1.20
// system is opened for reading and writing by its lookup, dry run or not, so
// that system directory stays writable.)
TEST_F(DryRun, ReadsAnAreaItMayNotWrite) {
  const struct {
    const char* name;
    void (*setup)(const std::string& root);
    std::vector<std::string> args;
    std::string spared;
  } cases[] = {
      {"echomail, message 1 and USER.DAT", echomail_area, {"-V", "-S", "-K", "-R", "-O", "sys", "12"}, ""},
      {"release 1.20, all three pointer files", release_120_area, {"-2", "-S", "-R", "-O", "sys", "7"}, "sys"},
      {"deletion alone", echomail_area, {"-S", "-K", "-F", "-O", "sys", "12"}, ""},
  };
  auto run_unprivileged = [](std::vector<std::string> args, const RunOptions& options) {
    if (geteuid() != 0) return run_program(KELPIE_BINARY, args, options);
    std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups", KELPIE_BINARY};
    as_nobody.insert(as_nobody.end(), args.begin(), args.end());
    return run_program("setpriv", as_nobody, options);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> dry_args = c.args;
    dry_args.push_back("--dry-run");
    TempDir read_only;
    c.setup(read_only.path());
    make_read_only(read_only.path(), c.spared);
    Tree before = snapshot(read_only.path(), key_of);
    RunOptions options;
    options.cwd = read_only.path();

    RunResult dry = run_unprivileged(dry_args, options);
    EXPECT_EQ(std::string::npos, dry.out.find("Can't open")) << dry.out;
    EXPECT_EQ(before, snapshot(read_only.path(), key_of));
    RunResult real = run_unprivileged(c.args, options);
    EXPECT_EQ(before, snapshot(read_only.path(), key_of));
    if (real.out.find("Renumbering skipped") != std::string::npos) {
      EXPECT_EQ(real.exit_code, dry.exit_code);
      EXPECT_EQ(real.out, without_dry_run_lines(dry.out));
    } else {
      // A real run on a directory it may not write fails at every deletion,
      // which a dry run cannot know; it still reads every file it names.
      EXPECT_EQ(0, dry.exit_code) << dry.out;
      EXPECT_NE(std::string::npos, dry.out.find("Would delete")) << dry.out;
    }
    std::filesystem::permissions(read_only.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(read_only.path()))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
  }
}

}  // namespace
