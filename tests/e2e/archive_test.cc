// --archive DIR: the area a run leaves is the one it leaves without the
// option, standard output is byte for byte the same, and DIR/<area>/<date>
// holds exactly the files the run deleted, byte for byte, under their names
// (suffixed when taken). A dry run names every file it would keep and makes
// nothing; a DIR that cannot be made or written is refused before any change.
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

// An area: messages 1 to 12, every third one sent (so -S deletes 3, 6, 9
// and 12), with reply chains and a LASTREAD, in the directory `dir`.
std::map<std::string, Bytes> write_area(const std::string& dir, bool lower_case) {
  if (!file_exists(dir)) make_dir(dir);
  std::map<std::string, Bytes> files;
  for (int n = 1; n <= 12; ++n) {
    MessageFields fields;
    fields.text = "Message " + std::to_string(n) + " of the area\r\n";
    if (n % 3 == 0) fields.attribute = 0x0008;
    if (n > 1) fields.reply_to = int16_t(n - 1);
    if (n < 12) fields.next_reply = int16_t(n + 1);
    const std::string name = std::to_string(n) + (lower_case ? ".msg" : ".MSG");
    files[name] = write_message(dir, name, fields);
  }
  write_bytes(dir + "/LASTREAD", words({12, 9, 4}));
  return files;
}

const char* const kDeleted[] = {"3", "6", "9", "12"};

// The local date now, as the archive names its days.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

std::multiset<Bytes> contents(const Tree& tree) {
  std::multiset<Bytes> all;
  for (const auto& [name, bytes] : tree) all.insert(bytes);
  return all;
}

std::string absolute(const std::string& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

class Archive : public KelpieRun {
 protected:
  // The same area in `plain` and in `kept`, run without and with --archive.
  std::string plain_ = dir_ / "plain";
  std::string kept_ = dir_ / "kept";
};

TEST_F(Archive, KeepsExactlyWhatTheRunDeletesAndLeavesTheAreaAsWithout) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool lower_case;
  } cases[] = {
      {"renumbering", {"-S", "-R"}, false},
      {"deleting only", {"-S"}, false},
      {"lower-case names, quiet", {"-Q", "-S", "-R"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(plain_);
    std::filesystem::remove_all(kept_);
    make_dir(plain_);
    make_dir(kept_);
    const std::map<std::string, Bytes> originals = write_area(plain_ + "/area", c.lower_case);
    write_area(kept_ + "/area", c.lower_case);
    std::vector<std::string> args = c.options;
    args.push_back("area");
    RunOptions in_plain, in_kept;
    in_plain.cwd = plain_;
    in_kept.cwd = kept_;
    const std::string day_before = today();
    RunResult without = run(args, in_plain);
    args.insert(args.begin() + 1, {"--archive", "arch"});
    RunResult with = run(args, in_kept);
    const std::string day = today();
    ASSERT_EQ(day_before, day) << "the run went past midnight";

    EXPECT_EQ(0, without.exit_code);
    EXPECT_EQ(0, with.exit_code) << with.out << with.err;
    EXPECT_EQ(without.out, with.out);
    EXPECT_EQ("", first_difference(files_under(plain_ + "/area"), files_under(kept_ + "/area")));
    const std::string where = absolute(kept_ + "/arch/area/" + day);
    // One more line on standard error, after the run's own.
    EXPECT_EQ(without.err + "kelpie: 4 messages archived in " + where + "\n", with.err);

    // Exactly the deleted files, under their own names, byte for byte.
    Tree expected;
    for (const char* n : kDeleted) {
      const std::string name = std::string(n) + (c.lower_case ? ".msg" : ".MSG");
      expected["area/" + day + "/" + name] = originals.at(name);
    }
    const Tree archive = files_under(kept_ + "/arch");
    EXPECT_EQ("", first_difference(expected, archive));
    EXPECT_EQ(contents(expected), contents(archive));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(0, ::stat((kept_ + "/arch").c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 0777u);
#endif
    EXPECT_FALSE(file_exists(kept_ + "/area/KELPIE.JNL"));
  }
}

TEST_F(Archive, ANameTakenAlreadyGetsASuffixAndNothingIsReplaced) {
  make_dir(kept_);
  RunOptions in_kept;
  in_kept.cwd = kept_;
  const std::map<std::string, Bytes> first = write_area(kept_ + "/area", false);
  ASSERT_EQ(0, run({"-Q", "-S", "--archive", "arch", "area"}, in_kept).exit_code);
  const std::string day = today();
  // New mail under the numbers just freed, and a file of the operator's own
  // that takes the next name of one of them.
  std::map<std::string, Bytes> second;
  for (const char* n : kDeleted) {
    MessageFields fields;
    fields.text = std::string("Later message ") + n + "\r\n";
    fields.attribute = 0x0008;
    second[n] = write_message(kept_ + "/area", std::string(n) + ".MSG", fields);
  }
  const std::string days = kept_ + "/arch/area/" + day + "/";
  write_text(days + "9-1.msg", "the operator's own");
  RunResult again = run({"-Q", "-S", "--archive", "arch", "area"}, in_kept);
  if (today() != day) GTEST_SKIP() << "the runs went past midnight";
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;

  Tree expected;
  for (const char* n : kDeleted) {
    const std::string name = std::string(n) + ".MSG";
    expected[day + "/" + name] = first.at(name);
    expected[day + "/" + n + (std::string(n) == "9" ? "-2.MSG" : "-1.MSG")] = second.at(n);
  }
  const std::string own = "the operator's own";
  expected[day + "/9-1.msg"] = Bytes(own.begin(), own.end());
  EXPECT_EQ("", first_difference(expected, files_under(kept_ + "/arch/area")));
}

// Every area of a run over the whole base has its own directory, by its
// number, and its own line; with --log, the log has them instead, and the
// run's line the total.
TEST_F(Archive, EachAreaOfTheWholeBaseKeepsItsOwn) {
  make_dir(kept_);
  make_dir(kept_ + "/sys");
  std::map<int, std::map<std::string, Bytes>> originals;
  for (int number : {7, 9}) {
    char name[32];
    std::snprintf(name, sizeof name, "sys/SYSTEM%02X.DAT", unsigned(number));
    write_bytes(kept_ + "/" + name, system_record("A" + std::to_string(number)));
  }
  RunOptions in_kept;
  in_kept.cwd = kept_;
  for (bool logged : {false, true}) {
    SCOPED_TRACE(logged ? "with --log" : "without --log");
    std::filesystem::remove_all(kept_ + "/arch");
    for (int number : {7, 9}) originals[number] = write_area(kept_ + "/A" + std::to_string(number), false);
    std::vector<std::string> args = {"-Q", "-S", "-O", "sys", "--all", "--archive", "arch"};
    if (logged) args.insert(args.end(), {"--log", "run.log"});
    RunResult r = run(args, in_kept);
    const std::string day = today();
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    std::string text;
    if (logged) {
      const Bytes log = read_bytes(kept_ + "/run.log");
      text.assign(log.begin(), log.end());
      EXPECT_NE(std::string::npos, text.find(" run=all dry=no areas=2 failed=0 found=24 deleted=8 renamed=0 relinked=0 "
                                             "archived=8 exit=0 "))
          << text;
      EXPECT_EQ(std::string::npos, r.err.find("archived")) << r.err;
    }
    for (int number : {7, 9}) {
      SCOPED_TRACE(number);
      Tree expected;
      for (const char* n : kDeleted) expected[std::string(n) + ".MSG"] = originals[number].at(std::string(n) + ".MSG");
      const std::string days = kept_ + "/arch/" + std::to_string(number) + "/" + day;
      EXPECT_EQ("", first_difference(expected, files_under(days)));
      if (logged) {
        EXPECT_NE(std::string::npos, text.find(" archived=4 archive=" + absolute(days) + " ")) << text;
      } else {
        // Said after the blocks, naming the area.
        EXPECT_NE(std::string::npos, r.err.find("kelpie: area " + std::to_string(number) + ": 4 messages archived in " +
                                                absolute(days) + "\n"))
            << r.err;
      }
    }
  }
}

// Two areas named by directories of one last name share the directory of
// the archive: maintained at once, they still take every name once.
TEST_F(Archive, AreasOfOneNameTakeTheirNamesInTurn) {
  make_dir(kept_);
  make_dir(kept_ + "/x");
  make_dir(kept_ + "/y");
  std::multiset<Bytes> deleted;
  for (const char* dir : {"x/area", "y/area"}) {
    const std::map<std::string, Bytes> files = write_area(kept_ + "/" + dir, false);
    for (const char* n : kDeleted) deleted.insert(files.at(std::string(n) + ".MSG"));
  }
  write_text(kept_ + "/ECHO.CTL", "");
  RunOptions in_kept;
  in_kept.cwd = kept_;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RunResult r = run({"-Q", "-S", "-O", ".", "--areas", "x/area,y/area", "--jobs", "2", "--archive", "arch"}, in_kept);
    const std::string day = today();
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    const Tree kept = files_under(kept_ + "/arch/area/" + day);
    EXPECT_EQ(8u, kept.size());
    EXPECT_EQ(deleted, contents(kept));
    std::filesystem::remove_all(kept_ + "/arch");
    for (const char* dir : {"x/area", "y/area"}) write_area(kept_ + "/" + dir, false);
  }
}

TEST_F(Archive, ADryRunNamesEveryFileItWouldKeepAndMakesNothing) {
  make_dir(kept_);
  write_area(kept_ + "/area", false);
  RunOptions in_kept;
  in_kept.cwd = kept_;
  const Tree before = snapshot(kept_);
  RunResult dry = run({"-S", "-R", "--dry-run", "--archive=arch", "area"}, in_kept);
  const std::string day = today();
  EXPECT_EQ(0, dry.exit_code);
  EXPECT_EQ("", first_difference(before, snapshot(kept_)));
  std::string expected;
  for (const char* n : kDeleted)
    expected += std::string("Would archive AREA\\") + n + ".MSG to arch/area/" + day + "/" + n + ".MSG\n";
  for (const char* n : kDeleted) expected += std::string("Would delete AREA\\") + n + ".MSG\n";
  EXPECT_NE(std::string::npos, dry.out.find("Killing 4 messages....\n" + expected)) << dry.out;
  EXPECT_EQ("kelpie: 4 messages would be archived in arch/area/" + day + "\n",
            last_bytes(dry.err, 51 + day.size()));
}

TEST_F(Archive, WithALogTheCountAndThePlaceAreFieldsOfItsLine) {
  make_dir(kept_);
  write_area(kept_ + "/area", false);
  RunOptions in_kept;
  in_kept.cwd = kept_;
  RunResult r = run({"-Q", "-S", "--log", "run.log", "--archive", "arch", "area"}, in_kept);
  const std::string day = today();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(std::string::npos, r.err.find("archived")) << r.err;
  EXPECT_EQ("4", log_field(kept_ + "/run.log", "archived"));
  EXPECT_EQ(absolute(kept_ + "/arch/area/" + day), log_field(kept_ + "/run.log", "archive"));
  // Without the option the line has neither field.
  write_area(kept_ + "/area", false);
  std::filesystem::remove(kept_ + "/run.log");
  EXPECT_EQ(0, run({"-Q", "-S", "--log", "run.log", "area"}, in_kept).exit_code);
  EXPECT_EQ("(none)", log_field(kept_ + "/run.log", "archived"));
}

TEST_F(Archive, ADirectoryThatCannotBeMadeOrWrittenIsRefusedBeforeAnyChange) {
  make_dir(kept_);
  write_text(kept_ + "/plain-file", "not a directory");
  const struct {
    const char* name;
    std::string dir;
    const char* why;
  } cases[] = {
      {"under a file", "plain-file/arch", "can't be made"},
      {"missing parent", "no-such-dir/arch", "can't be made"},
  };
  RunOptions in_kept;
  in_kept.cwd = kept_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(kept_ + "/area");
    write_area(kept_ + "/area", false);
    const Tree before = snapshot(kept_);
    RunResult r = run({"-Q", "-S", "-R", "--archive", c.dir, "area"}, in_kept);
    EXPECT_EQ(9, r.exit_code);
    EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\nArchive " + c.dir + " " + c.why + "; nothing changed\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("kelpie: ")) << r.err;
    EXPECT_EQ("", first_difference(before, snapshot(kept_)));
  }
}

#ifndef _WIN32
// A DIR the process may not write: by its rights, or, for a process that
// ignores them (root), because it is immutable.
TEST_F(Archive, AnUnwritableDirectoryIsRefusedBeforeAnyChange) {
  make_dir(kept_);
  write_area(kept_ + "/area", false);
  const std::string dir = kept_ + "/arch";
  make_dir(dir);
  bool immutable = false;
  if (::geteuid() == 0) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    if (!immutable) GTEST_SKIP() << "running as root on a file system without immutable directories";
  } else {
    ::chmod(dir.c_str(), 0500);
  }
  const Tree before = snapshot(kept_ + "/area");
  RunOptions in_kept;
  in_kept.cwd = kept_;
  RunResult r = run({"-Q", "-S", "-R", "--archive", "arch", "area"}, in_kept);
  if (immutable) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  ::chmod(dir.c_str(), 0750);
  EXPECT_EQ(9, r.exit_code);
  EXPECT_EQ(kBanner + kProcessing + " not found.....\nChecking:\nArchive arch can't be written; nothing changed\n", r.out);
  EXPECT_NE(std::string::npos, r.err.find("kelpie: " + absolute(dir) + ": ")) << r.err;
  EXPECT_EQ("", first_difference(before, snapshot(kept_ + "/area")));
  EXPECT_TRUE(list_dir(dir).empty());
}

// DIR on another file system than the area: each file is copied (a file of
// its own, not a second name) and nothing of the copying is left behind.
TEST_F(Archive, OnAnotherFileSystemTheFilesAreCopied) {
  struct stat here, there;
  ASSERT_EQ(0, ::stat(dir_.path().c_str(), &here));
  std::string other;
  for (const char* dir : {"/dev/shm", "/var/tmp", "/tmp"})
    if (other.empty() && ::stat(dir, &there) == 0 && there.st_dev != here.st_dev && ::access(dir, W_OK) == 0)
      other = dir;
  if (other.empty()) GTEST_SKIP() << "no writable directory on a file system other than the temp directory's";
  std::string pattern = other + "/kelpie-archive-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
  const std::string elsewhere = pattern;
  make_dir(kept_);
  const std::map<std::string, Bytes> originals = write_area(kept_ + "/area", false);
  RunOptions in_kept;
  in_kept.cwd = kept_;
  RunResult r = run({"-Q", "-S", "-R", "--archive", elsewhere + "/arch", "area"}, in_kept);
  const std::string day = today();
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  Tree expected;
  for (const char* n : kDeleted) expected[std::string(n) + ".MSG"] = originals.at(std::string(n) + ".MSG");
  const std::string days = elsewhere + "/arch/area/" + day;
  EXPECT_EQ("", first_difference(expected, files_under(days)));
  for (const auto& [name, bytes] : expected) {
    struct stat st;
    ASSERT_EQ(0, ::stat((days + "/" + name).c_str(), &st)) << name;
    EXPECT_EQ(there.st_dev, st.st_dev);
    EXPECT_EQ(1u, st.st_nlink);
  }
  std::error_code ignored;
  std::filesystem::remove_all(elsewhere, ignored);
}
#endif

}  // namespace
