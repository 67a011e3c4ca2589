// Tests of the host layer on real files: DOS paths, names found without
// regard to case, renames that never replace, searches and armed faults.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

class HostFiles : public testing::Test {
 protected:
  void SetUp() override {
    clear_faults();
    make_dir(dir_ / "area");
    make_dir(dir_ / "Area");  // "AREA" matches both; byte order picks "Area"
    write_text(dir_ / "area/12.msg", "lower");
    write_text(dir_ / "Area/12.msg", "mixed");
    write_text(dir_ / "area/NOTE.MSG", "upper");
  }
  void TearDown() override {
    clear_faults();
    unsetenv("KELPIE_DRIVE_C");
  }

  std::string read_via_platform(const std::string& path) {
    int handle = open_file(path.c_str(), OpenMode::read);
    if (handle < 0) return "<missing>";
    char buffer[64] = {};
    long n = read_file(handle, buffer, sizeof buffer - 1);
    close_file(handle);
    return std::string(buffer, size_t(n < 0 ? 0 : n));
  }

  TempDir dir_;
};

TEST_F(HostFiles, ResolvesEachComponentWithoutLetterCase) {
  const struct {
    std::string path;
    const char* contents;
  } cases[] = {
      {dir_ / "area/12.msg", "lower"},          // exact names win
      {dir_ / "area\\12.MSG", "lower"},         // either separator, case of the last name
      {dir_ / "AREA\\12.MSG", "mixed"},         // first in byte order: "Area" < "area"
      {dir_ / "area\\note.msg", "upper"},
      {dir_ / "area\\\\.\\NOTE.MSG", "upper"},  // empty and "." components
      {dir_ / "area\\missing.msg", "<missing>"},
      {dir_ / "area", "<missing>"},  // a directory does not open as a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.contents, read_via_platform(c.path));
  }
}

TEST_F(HostFiles, DriveLettersGoThroughTheirMapping) {
  EXPECT_FALSE(path_exists("C:\\AREA\\NOTE.MSG"));  // no mapping: the drive is missing
  setenv("KELPIE_DRIVE_C", dir_.path().c_str(), 1);
  EXPECT_TRUE(path_exists("C:\\AREA\\12.MSG"));
  EXPECT_TRUE(path_exists("c:area\\note.msg"));
  EXPECT_TRUE(path_exists("C:"));
  EXPECT_TRUE(path_exists("C:\\"));
  EXPECT_FALSE(path_exists("D:\\AREA"));
}

TEST_F(HostFiles, CreateUsesAnExistingNameInAnyCase) {
  int handle = open_file((dir_ / "area\\note.msg").c_str(), OpenMode::create);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(3, write_file(handle, "new", 3));
  close_file(handle);
  Bytes contents = read_bytes(dir_ / "area/NOTE.MSG");
  EXPECT_EQ("new", std::string(contents.begin(), contents.end()));
  EXPECT_FALSE(file_exists(dir_ / "area/note.msg"));
}

TEST_F(HostFiles, CreateLikeTakesTheLowerCaseOfItsModel) {
  write_text(dir_ / "area/lread.old", "");
  int handle = create_file_like((dir_ / "area\\LREAD.DAT").c_str(), OpenMode::create_write_only,
                                (dir_ / "area\\LREAD.OLD").c_str());
  ASSERT_GE(handle, 0);
  close_file(handle);
  EXPECT_TRUE(file_exists(dir_ / "area/lread.dat"));
  EXPECT_FALSE(file_exists(dir_ / "area/LREAD.DAT"));
}

TEST_F(HostFiles, RenameNeverReplacesAndKeepsTheCaseStyle) {
  std::string area = dir_ / "area\\";
  EXPECT_EQ(-1, rename_file((area + "12.MSG").c_str(), (area + "note.msg").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(0, rename_file((area + "12.MSG").c_str(), (area + "11.MSG").c_str()));
  EXPECT_TRUE(file_exists(dir_ / "area/11.msg"));  // the old name had no upper case
  EXPECT_EQ(0, rename_file((area + "NOTE.MSG").c_str(), (area + "10.MSG").c_str()));
  EXPECT_TRUE(file_exists(dir_ / "area/10.MSG"));
  EXPECT_EQ(-1, rename_file((area + "missing.msg").c_str(), (area + "9.MSG").c_str()));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(HostFiles, SearchReturnsOrdinaryMessageFilesOnly) {
  std::string area = dir_ / "search";
  make_dir(area);
  for (const char* name : {"1.MSG", "2.msg", "3.Msg", ".4.MSG", "A.B.MSG", ".MSG", "5.MSGX", "6.TXT"})
    write_text(area + "/" + name, "x");
  make_dir(area + "/7.MSG");
  ASSERT_EQ(0, symlink("nowhere", (area + "/8.MSG").c_str()));
  ASSERT_EQ(0, symlink("1.MSG", (area + "/9.MSG").c_str()));

  DirSearch search;
  ASSERT_EQ(0, start_search((area + "\\*.MSG").c_str(), &search));
  std::set<std::string> found;
  char name[256];
  while (next_search(&search, name, sizeof name) == 1) found.insert(name);
  end_search(&search);
  // A link is no message file, even one that leads to a message.
  EXPECT_EQ((std::set<std::string>{"1.MSG", "2.msg", "3.Msg"}), found);

  EXPECT_EQ(-1, start_search((dir_ / "none\\*.MSG").c_str(), &search));
}

TEST_F(HostFiles, ArmedFaultsStrikeTheNthCall) {
  std::string path = dir_ / "area\\NOTE.MSG";
  arm_fault(HostCall::open, 2, EACCES);
  int first = open_file(path.c_str(), OpenMode::read);
  EXPECT_GE(first, 0);
  EXPECT_EQ(-1, open_file(path.c_str(), OpenMode::read));
  EXPECT_EQ(EACCES, errno);
  int third = open_file(path.c_str(), OpenMode::read);
  EXPECT_GE(third, 0);
  EXPECT_EQ(1, faults_fired());

  char buffer[8];
  arm_short_transfer(HostCall::read, 1, 2);
  EXPECT_EQ(2, read_file(third, buffer, 5));
  EXPECT_EQ(3, read_file(third, buffer, 5));

  arm_fault(HostCall::seek, 1, EIO, true);
  EXPECT_EQ(-1, seek_file(first, 0, SeekFrom::start));
  EXPECT_EQ(-1, seek_file(first, 0, SeekFrom::start));
  clear_faults();
  EXPECT_EQ(0, seek_file(first, 0, SeekFrom::start));
  EXPECT_EQ(5, file_length(first));
  close_file(first);
  close_file(third);

  arm_fault(HostCall::count, 1, EIO);  // no such row: nothing is armed
  arm_short_transfer(HostCall::count, 1, 1);
  EXPECT_EQ("upper", read_via_platform(path));
  EXPECT_EQ(0, faults_fired());
}

// Host objects that DOS never had, and names it never allowed, in the places
// the program opens, creates, renames, deletes and searches.
class HostileEntries : public HostFiles {
 protected:
  void SetUp() override {
    HostFiles::SetUp();
    alarm(20);  // a call that blocks ends the test binary instead of hanging it
  }
  void TearDown() override {
    alarm(0);
    HostFiles::TearDown();
  }

  // Every way of opening `path` fails, and the entry at `host` is still what
  // it was.
  void expect_no_open(const std::string& path, const std::string& host, int error) {
    SCOPED_TRACE(path);
    struct stat before {};
    ASSERT_EQ(0, lstat(host.c_str(), &before));
    for (OpenMode mode : {OpenMode::read, OpenMode::read_write, OpenMode::create, OpenMode::create_write_only}) {
      SCOPED_TRACE(int(mode));
      errno = 0;
      int handle = open_file(path.c_str(), mode);
      EXPECT_EQ(-1, handle);
      if (handle >= 0) close_file(handle);
      EXPECT_EQ(error, errno);
      int like = create_file_like(path.c_str(), OpenMode::create_write_only, path.c_str());
      EXPECT_EQ(-1, like);
      if (like >= 0) close_file(like);
    }
    struct stat after {};
    ASSERT_EQ(0, lstat(host.c_str(), &after));
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_size, after.st_size);
  }
};

TEST_F(HostileEntries, FifosDevicesAndDirectoriesNeverOpenAsFiles) {
  std::string area = dir_ / "area\\";
  ASSERT_EQ(0, mkfifo((dir_ / "area/LASTREAD").c_str(), 0644));
  make_dir(dir_ / "area/5.MSG");
  write_text(dir_ / "area/5.MSG/inside", "x");

  expect_no_open(area + "lastread", dir_ / "area/LASTREAD", EINVAL);  // no reader or writer: must not block
  expect_no_open(area + "5.msg", dir_ / "area/5.MSG", EISDIR);
  expect_no_open("\\DEV\\NULL", "/dev/null", EINVAL);
  EXPECT_TRUE(path_exists((area + "LASTREAD").c_str()));
  EXPECT_TRUE(path_exists((area + "5.MSG").c_str()));

  // Neither is replaced by a rename or removed as a file.
  std::string twelve = area + "12.MSG";
  EXPECT_EQ(-1, rename_file(twelve.c_str(), (area + "LastRead").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, rename_file(twelve.c_str(), (area + "5.MSG").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(-1, delete_file((area + "5.MSG").c_str()));
  EXPECT_EQ("x", read_via_platform(area + "5.MSG\\INSIDE"));
  EXPECT_EQ("lower", read_via_platform(twelve));
}

// A link planted under a message name is looked through before anything is
// opened: a writer waiting at the FIFO it leads to is never let go, as it
// would be by any open of the FIFO, however brief.
TEST_F(HostileEntries, ALinkToAFifoIsRefusedBeforeItIsOpened) {
  std::string fifo = dir_ / "pipe";
  std::string released = dir_ / "released";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  ASSERT_EQ(0, symlink(fifo.c_str(), (dir_ / "area/6.MSG").c_str()));
  pid_t writer = fork();
  if (writer == 0) {
    int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
    if (fd >= 0) ::close(::open(released.c_str(), O_WRONLY | O_CREAT, 0644));
    _exit(0);
  }
  usleep(100 * 1000);
  std::string area = dir_ / "area\\";
  for (OpenMode mode : {OpenMode::read, OpenMode::read_write}) {
    int fd = open_file((area + "6.MSG").c_str(), mode);
    EXPECT_EQ(-1, fd);
    if (fd >= 0) close_file(fd);
  }
  usleep(100 * 1000);
  EXPECT_FALSE(file_exists(released));
  ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // lets the writer go
  waitpid(writer, nullptr, 0);
}

TEST_F(HostileEntries, DanglingLinksAreMissingButNeverReplaced) {
  std::string area = dir_ / "area\\";
  ASSERT_EQ(0, symlink("nowhere", (dir_ / "area/7.MSG").c_str()));
  ASSERT_EQ(0, symlink("8.MSG", (dir_ / "area/LOOP.MSG").c_str()));
  ASSERT_EQ(0, symlink("LOOP.MSG", (dir_ / "area/8.MSG").c_str()));
  for (const char* name : {"7.MSG", "8.msg", "loop.msg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(path_exists((area + name).c_str()));
    EXPECT_EQ(-1, open_file((area + name).c_str(), OpenMode::read));
    EXPECT_EQ(-1, open_file((area + name).c_str(), OpenMode::read_write));
    EXPECT_EQ(-1, rename_file((area + "12.MSG").c_str(), (area + name).c_str()));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ(-1, open_file((area + name + "\\X").c_str(), OpenMode::create));
  }
  EXPECT_EQ(0, delete_file((area + "7.msg").c_str()));  // the link goes, nothing else
  EXPECT_FALSE(file_exists(dir_ / "area/nowhere"));
  struct stat st;
  EXPECT_NE(0, lstat((dir_ / "area/7.MSG").c_str(), &st));
}

TEST_F(HostileEntries, LongAndOddNamesFailCleanlyOrWork) {
  std::string area = dir_ / "area";
  std::string longest(255, 'n');
  write_text(area + "/" + longest, "255");
  std::string upper_longest(255, 'N');
  EXPECT_EQ("255", read_via_platform(area + "\\" + upper_longest));

  const std::string too_long[] = {
      area + "\\" + std::string(256, 'n'),                   // one component past NAME_MAX
      area + "\\" + std::string(100000, 'x'),                // far past it
      [&] {                                                  // past PATH_MAX in short components
        std::string p = area;
        for (int i = 0; i < 3000; ++i) p += "\\.";
        return p + "\\12.MSG";
      }(),
      [&] {
        std::string p = area;
        for (int i = 0; i < 20; ++i) p += "\\" + longest;
        return p;
      }(),
  };
  for (const std::string& path : too_long) {
    SCOPED_TRACE(path.size());
    EXPECT_FALSE(path_exists(path.c_str()));
    EXPECT_EQ(-1, open_file(path.c_str(), OpenMode::read));
    EXPECT_EQ(-1, open_file(path.c_str(), OpenMode::create));
    EXPECT_EQ(-1, delete_file(path.c_str()));
    EXPECT_EQ(-1, rename_file((area + "\\12.msg").c_str(), path.c_str()));
    EXPECT_EQ(-1, rename_file(path.c_str(), (area + "\\13.msg").c_str()));
    DirSearch search;
    EXPECT_EQ(-1, start_search((path + "\\*.MSG").c_str(), &search));
  }
  EXPECT_EQ("lower", read_via_platform(area + "\\12.msg"));
  EXPECT_EQ("lower", read_via_platform(area + std::string(1000, '\\') + "12.msg"));  // many separators

  // Bytes outside A-Z keep their value: only ASCII letters fold.
  const std::string odd[] = {"caf\xc3\xa9.msg", "\x01\x7f\xff.msg", "a b*?:.msg", "-D30", "\xc3\xa9T\xc3\xa9"};
  for (const std::string& name : odd) {
    SCOPED_TRACE(name);
    std::string path = area + "\\" + name;
    int handle = open_file(path.c_str(), OpenMode::create);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(4, write_file(handle, "odd!", 4));
    close_file(handle);
    std::string upper = name;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    EXPECT_EQ("odd!", read_via_platform(area + "\\" + upper));
    EXPECT_EQ(0, rename_file(path.c_str(), (area + "\\40.MSG").c_str()));
    EXPECT_EQ(0, delete_file((area + "\\40.msg").c_str()));
  }
  EXPECT_EQ("<missing>", read_via_platform(area + "\\CAF\xc3\x89.MSG"));  // no folding of other letters
}

TEST_F(HostileEntries, DriveMappingsOfEveryKind) {
  std::string root = dir_.path();
  const struct {
    std::string value;
    bool found;
  } cases[] = {
      {"", false},                          // empty: the drive is missing
      {root, true},
      {root + "/", true},                   // a trailing slash
      {root + "//.//", true},
      {root + "/missing", false},           // a mapping to nowhere
      {root + "/area/12.msg", false},       // to a file: nothing lies below it
      {std::string(5000, 'x'), false},      // longer than any host path
      {"/" + std::string(300, 'y'), false},  // a component past NAME_MAX
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 80));
    setenv("KELPIE_DRIVE_C", c.value.c_str(), 1);
    EXPECT_EQ(c.found, path_exists("c:\\area\\NOTE.MSG"));
    EXPECT_EQ(c.found, path_exists("C:area\\12.MSG"));
    DirSearch search;
    int started = start_search("C:\\AREA\\*.MSG", &search);
    EXPECT_EQ(c.found ? 0 : -1, started);
    end_search(&search);
  }

  // Relative to the current directory; "C:*.MSG" searches the drive's root.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(root.c_str()));
  setenv("KELPIE_DRIVE_C", "area", 1);
  EXPECT_EQ("upper", read_via_platform("C:NOTE.MSG"));
  DirSearch search;
  EXPECT_EQ(0, start_search("C:*.MSG", &search));
  std::set<std::string> found;
  char name[256];
  while (next_search(&search, name, sizeof name) == 1) found.insert(name);
  end_search(&search);
  ASSERT_EQ(0, chdir(cwd));  // before anything can end the test
  EXPECT_EQ((std::set<std::string>{"12.msg", "NOTE.MSG"}), found);

  unsetenv("KELPIE_DRIVE_C");
  setenv("KELPIE_DRIVE_c", root.c_str(), 1);  // only the upper-case letter names the variable
  EXPECT_FALSE(path_exists("c:\\AREA"));
  unsetenv("KELPIE_DRIVE_c");
  EXPECT_FALSE(path_exists("1:\\AREA"));  // not a drive: a relative name "1:"
}

// Lookups of names spelled otherwise than on disk use a kept listing of the
// directory; it must follow the layer's own changes and see everyone else's.
TEST_F(HostFiles, KeptListingsFollowEveryChange) {
  std::string area = dir_ / "listed";
  make_dir(area);
  write_text(area + "/a.msg", "a");
  write_text(area + "/b.msg", "b");
  std::string dos = area + "\\";
  auto exists = [&dos](const char* name) { return path_exists((dos + name).c_str()); };

  // Read just after the directory changed, then changed again at once: the
  // next call looks at the directory again. (Tests asked one right after
  // another share one look.)
  EXPECT_TRUE(exists("A.MSG"));
  write_text(area + "/x.msg", "x");
  EXPECT_EQ("x", read_via_platform(dos + "X.MSG"));
  EXPECT_TRUE(exists("X.MSG"));

  // The layer's own changes.
  EXPECT_EQ(0, rename_file((dos + "A.MSG").c_str(), (dos + "C.MSG").c_str()));
  EXPECT_FALSE(exists("A.MSG"));
  EXPECT_TRUE(exists("C.MSG"));
  EXPECT_EQ(0, delete_file((dos + "X.MSG").c_str()));
  EXPECT_FALSE(exists("X.MSG"));
  int handle = create_file_like((dos + "D.MSG").c_str(), OpenMode::create, (dos + "C.MSG").c_str());
  ASSERT_GE(handle, 0);
  close_file(handle);
  EXPECT_TRUE(file_exists(area + "/d.msg"));
  EXPECT_EQ(-1, rename_file((dos + "B.MSG").c_str(), (dos + "D.MSG").c_str()));  // d.msg is there

  // Changes made behind the layer's back, a moment later.
  usleep(30000);
  write_text(area + "/e.msg", "e");
  std::remove((area + "/b.msg").c_str());
  EXPECT_TRUE(exists("E.MSG"));
  EXPECT_FALSE(exists("B.MSG"));
  EXPECT_EQ(-1, rename_file((dos + "C.MSG").c_str(), (dos + "E.MSG").c_str()));
  EXPECT_EQ(EEXIST, errno);
}

// A listing read right after changes of the layer's own must still see a
// change made behind the layer's back a moment later: the existence test
// and the rename look at the directory's stamp first.
TEST_F(HostFiles, AListingReadAfterOwnChangesSeesLaterOnes) {
  std::string area = dir_ / "upper";
  make_dir(area);
  for (const char* name : {"1.MSG", "2.MSG", "3.MSG", "5.MSG"}) write_text(area + "/" + name, name);
  std::string dos = area + "\\";
  EXPECT_EQ(0, delete_file((dos + "1.MSG").c_str()));
  EXPECT_EQ(0, delete_file((dos + "2.MSG").c_str()));
  EXPECT_FALSE(path_exists((dos + "1.MSG").c_str()));  // read now, just after the deletions
  EXPECT_EQ(0, rename_file((dos + "3.MSG").c_str(), (dos + "1.MSG").c_str()));
  EXPECT_EQ("3.MSG", read_via_platform(dos + "1.msg"));

  usleep(30000);
  write_text(area + "/2.msg", "lower");
  EXPECT_TRUE(path_exists((dos + "2.MSG").c_str()));
  EXPECT_EQ(-1, rename_file((dos + "5.MSG").c_str(), (dos + "2.MSG").c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(std::vector<std::string>({"1.MSG", "2.msg", "5.MSG"}), list_dir(area));
}

}  // namespace

namespace {

// The rows that only look at names, armed to fail their next call: a step
// that makes none of those calls leaves them all unfired.
void arm_every_look() {
  for (HostCall call : {HostCall::stat, HostCall::lstat, HostCall::fstat, HostCall::open_directory,
                        HostCall::list_read, HostCall::search, HostCall::read_directory})
    arm_fault(call, 1, EIO);
}

// After the search has read a lower-case area, each name is used in its
// real spelling at once: an open is one open (and the fstat that checks
// what it opened), a deletion one unlink, a rename one renameat2, with no
// failed try under the upper-case spelling and no look at the directory,
// apart from one look at its stamp before the first change.
TEST_F(HostFiles, AfterTheSearchNamesCostOnlyTheirOwnCall) {
  std::string area = dir_ / "tossed";
  make_dir(area);
  for (int n = 1; n <= 30; ++n) write_text(area + "/" + std::to_string(n) + ".msg", std::to_string(n));
  std::string dos = area + "\\";
  DirSearch search;
  ASSERT_EQ(0, start_search((dos + "*.MSG").c_str(), &search));
  char name[64];
  int found = 0;
  while (next_search(&search, name, sizeof name) == 1) ++found;
  end_search(&search);
  EXPECT_EQ(30, found);
  // The directories on the way are found once.
  EXPECT_EQ("30", read_via_platform(dos + "30.MSG"));

  arm_every_look();
  arm_fault(HostCall::fstat, 2, EIO);  // the first open's check passes
  arm_fault(HostCall::open, 2, EIO);   // one open only
  int handle = open_file((dos + "7.MSG").c_str(), OpenMode::read_write);
  EXPECT_GE(handle, 0);
  if (handle >= 0) close_file(handle);
  EXPECT_EQ(0, faults_fired());
  clear_faults();

  // The first change looks at the directory's stamp once; the next ones
  // of the same kind look at nothing.
  arm_fault(HostCall::stat, 2, EIO);
  arm_fault(HostCall::remove, 3, EIO);
  for (HostCall call : {HostCall::lstat, HostCall::open_directory, HostCall::list_read}) arm_fault(call, 1, EIO);
  EXPECT_EQ(0, delete_file((dos + "1.MSG").c_str()));
  EXPECT_EQ(0, delete_file((dos + "2.MSG").c_str()));
  EXPECT_EQ(0, faults_fired());
  clear_faults();

  // Renames after deletions: the layer's own deletions moved the stamp, so
  // the directory is read once more; then each rename is one call.
  EXPECT_EQ(0, rename_file((dos + "3.MSG").c_str(), (dos + "1.MSG").c_str()));
  arm_every_look();
  arm_fault(HostCall::rename, 2, EIO);
  EXPECT_EQ(0, rename_file((dos + "4.MSG").c_str(), (dos + "2.MSG").c_str()));
  EXPECT_EQ(0, faults_fired());
  clear_faults();
  EXPECT_TRUE(file_exists(area + "/1.msg"));
  EXPECT_TRUE(file_exists(area + "/2.msg"));
  EXPECT_FALSE(file_exists(area + "/4.msg"));
}

// A rename takes over the entry of the old name where the new one fits (a
// shorter or equal name), and adds one where it does not; either way the
// names, their letter case and what opening the file showed follow it (the
// identity with no look at the host), through renames back and forth far
// more often than the listing has entries.
TEST_F(HostFiles, RenamedNamesKeepTheirEntries) {
  std::string area = dir_ / "renamed";
  make_dir(area);
  for (const char* name : {"12345.msg", "7.msg", "88.msg", "5.msg"}) write_text(area + "/" + name, name);
  std::string dos = area + "\\";
  auto exists = [&dos](const std::string& name) { return path_exists((dos + name).c_str()); };
  auto inode_of = [&area](const std::string& name) {
    struct stat st;
    return ::stat((area + "/" + name).c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
  };
  for (const char* name : {"12345.MSG", "7.MSG", "88.MSG", "5.MSG"}) EXPECT_NE("<missing>", read_via_platform(dos + name));
  const uint64_t first = inode_of("12345.msg"), second = inode_of("7.msg"), third = inode_of("88.msg");

  EXPECT_EQ(0, rename_file((dos + "12345.MSG").c_str(), (dos + "1.MSG").c_str()));   // shorter
  EXPECT_EQ(0, rename_file((dos + "7.MSG").c_str(), (dos + "2.MSG").c_str()));       // as long
  EXPECT_EQ(0, rename_file((dos + "88.MSG").c_str(), (dos + "123456.MSG").c_str()));  // longer
  for (int k = 0; k < 300; ++k)
    ASSERT_EQ(0, rename_file((dos + (k % 2 ? "6.MSG" : "5.MSG")).c_str(), (dos + (k % 2 ? "5.MSG" : "6.MSG")).c_str()));

  arm_every_look();
  FileIdentity id;
  EXPECT_EQ(0, file_identity((dos + "1.MSG").c_str(), &id));
  EXPECT_EQ(first, id.inode);
  EXPECT_EQ(0, file_identity((dos + "2.msg").c_str(), &id));
  EXPECT_EQ(second, id.inode);
  EXPECT_EQ(0, file_identity((dos + "123456.MSG").c_str(), &id));
  EXPECT_EQ(third, id.inode);
  EXPECT_EQ(0, faults_fired());
  clear_faults();
  // An existence test looks at the directory's stamp: after the faults.
  for (const char* gone : {"12345.MSG", "7.MSG", "88.MSG", "6.MSG"}) EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(exists("5.MSG"));
  EXPECT_EQ((std::vector<std::string>{"1.msg", "123456.msg", "2.msg", "5.msg"}), list_dir(area));
  DirSearch search;
  ASSERT_EQ(0, start_search((dos + "*.MSG").c_str(), &search));
  std::vector<std::string> found;
  char name[64];
  while (next_search(&search, name, sizeof name) == 1) found.push_back(name);
  end_search(&search);
  std::sort(found.begin(), found.end());
  EXPECT_EQ((std::vector<std::string>{"1.msg", "123456.msg", "2.msg", "5.msg"}), found);
}

}  // namespace

namespace {

// Names changed behind the layer's back after the search read them: a call
// on a name that is gone reads the directory again and tries once more, so it
// finds the name's new spelling, or fails as for any missing name.
TEST_F(HostFiles, ANameChangedBehindTheLayersBackIsFoundAgain) {
  std::string area = dir_ / "behind";
  make_dir(area);
  for (const char* name : {"1.msg", "2.msg", "3.msg", "4.msg"}) write_text(area + "/" + name, name);
  std::string dos = area + "\\";
  DirSearch search;
  ASSERT_EQ(0, start_search((dos + "*.MSG").c_str(), &search));
  end_search(&search);

  ASSERT_EQ(0, std::rename((area + "/1.msg").c_str(), (area + "/1.MSG").c_str()));
  EXPECT_EQ("1.msg", read_via_platform(dos + "1.MSG"));
  ASSERT_EQ(0, std::rename((area + "/2.msg").c_str(), (area + "/2.Msg").c_str()));
  EXPECT_EQ(0, delete_file((dos + "2.MSG").c_str()));
  ASSERT_EQ(0, std::rename((area + "/3.msg").c_str(), (area + "/3.mSG").c_str()));
  EXPECT_EQ(0, rename_file((dos + "3.MSG").c_str(), (dos + "2.MSG").c_str()));
  std::remove((area + "/4.msg").c_str());
  EXPECT_EQ("<missing>", read_via_platform(dos + "4.MSG"));
  EXPECT_EQ(-1, delete_file((dos + "4.MSG").c_str()));
  EXPECT_EQ(ENOENT, errno);
  // "3.mSG" has upper-case letters: the new name is made as formed.
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG"}), list_dir(area));
}

}  // namespace
