// The floor of the whole-process benchmark: the file-system calls that a
// maintenance run "-2 -S -K -D30 -R" of the benchmark's area cannot do
// without, and nothing else. It takes no decision: the plan written by the
// area generator says what to delete, rename and rewrite and what the
// pointer files hold afterwards. Run from the system's root, with
// KELPIE_DRIVE_C naming it as for kelpie: files are named by the same host
// paths that kelpie reaches through drive C, so each call walks the same
// path in the kernel.
//   kelpie_floor PLAN
// Calls, in the run's order:
//   NUMBER.MDX   open, one read per block of the lookup, the control block
//                written back, close
//   SYSMSG.DAT   open, one positioned read of the record, close
//   the area     one directory read; per message file (named "123.MSG", or
//                "123.msg" in a lower-case area) open, fstat (a
//                directory or device must not pass for a message), read of
//                the 190-byte header, close
//   deletions    one unlink each
//   survivors    one rename each that changes its number; a header rewrite
//                is open, fstat, read, positioned write, close
//   LASTREAD     open, one read, one positioned write, close
//   USER.DAT     open, then per batch of 24 records one read and one
//                positioned write, close
//   LREAD.DAT    rename to LREAD.OLD, open it, one read, create LREAD.DAT,
//                one write, close both, unlink LREAD.OLD
//   durability   open of the area's directory, one syncfs, close: what a
//                run must have on the disk before its journal may go (the
//                header rewrites above all), which the floor keeps no
//                journal for but pays as kelpie does
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/plan_format.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

int open_checked(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) fail(path);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(path);
  return fd;
}

void read_whole(int fd, void* buffer, size_t count, const char* what) {
  if (read(fd, buffer, count) != ssize_t(count)) fail(what);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelpie_floor PLAN\n");
    return 2;
  }
  int plan_fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat plan_st;
  if (plan_fd < 0 || fstat(plan_fd, &plan_st) != 0) fail(argv[1]);
  std::vector<char> plan(size_t(plan_st.st_size));
  read_whole(plan_fd, plan.data(), plan.size(), argv[1]);
  close(plan_fd);
  PlanHeader header;
  std::memcpy(&header, plan.data(), sizeof header);
  const char* at = plan.data() + sizeof header;
  const int16_t* deletions = reinterpret_cast<const int16_t*>(at);
  at += header.deletions * sizeof(int16_t);
  const PlanSurvivor* survivors = reinterpret_cast<const PlanSurvivor*>(at);
  at += header.survivors * sizeof(PlanSurvivor);
  const uint8_t* lastread = reinterpret_cast<const uint8_t*>(at);
  at += header.lastread_bytes;
  const uint16_t* user_words = reinterpret_cast<const uint16_t*>(at);
  at += header.user_records * sizeof(uint16_t);
  const uint8_t* lread = reinterpret_cast<const uint8_t*>(at);

  const char* drive = std::getenv("KELPIE_DRIVE_C");
  if (!drive) fail("KELPIE_DRIVE_C");
  std::string root = drive;
  auto host = [&root](const char* name) { return root + "/" + name; };
  const std::string area_dir = host("MSGS/AREA7");

  // The area lookup.
  std::vector<uint8_t> block(header.index_block_size);
  int index = open_checked(host("ILEX/NUMBER.MDX").c_str(), O_RDWR);
  for (uint32_t b = 0; b < header.index_blocks; ++b) read_whole(index, block.data(), block.size(), "NUMBER.MDX");
  if (pread(index, block.data(), block.size(), 0) != ssize_t(block.size())) fail("NUMBER.MDX");
  if (pwrite(index, block.data(), block.size(), 0) != ssize_t(block.size())) fail("NUMBER.MDX");
  close(index);
  std::vector<uint8_t> record(header.sysmsg_length);
  int sysmsg = open_checked(host("ILEX/SYSMSG.DAT").c_str(), O_RDONLY);
  if (pread(sysmsg, record.data(), record.size(), header.sysmsg_offset) != ssize_t(record.size())) fail("SYSMSG.DAT");
  close(sysmsg);

  // The scan.
  const char* extension = header.lower_case ? ".msg" : ".MSG";
  char path[512];
  uint8_t message_header[190];
  DIR* area = opendir(area_dir.c_str());
  if (!area) fail("MSGS/AREA7");
  while (dirent* e = readdir(area)) {
    size_t length = std::strlen(e->d_name);
    if (length < 5 || std::strcmp(e->d_name + length - 4, extension) != 0) continue;
    std::snprintf(path, sizeof path, "%s/%s", area_dir.c_str(), e->d_name);
    int fd = open_checked(path, O_RDONLY);
    read_whole(fd, message_header, sizeof message_header, path);
    close(fd);
  }
  closedir(area);

  // Deletion, renaming and header rewrites.
  for (uint32_t i = 0; i < header.deletions; ++i) {
    std::snprintf(path, sizeof path, "%s/%d%s", area_dir.c_str(), deletions[i], extension);
    if (unlink(path) != 0) fail(path);
  }
  for (uint32_t i = 0; i < header.survivors; ++i) {
    const PlanSurvivor& s = survivors[i];
    char new_path[512];
    std::snprintf(new_path, sizeof new_path, "%s/%d%s", area_dir.c_str(), s.new_number, extension);
    if (s.rename) {
      std::snprintf(path, sizeof path, "%s/%d%s", area_dir.c_str(), s.old_number, extension);
      if (renameat2(AT_FDCWD, path, AT_FDCWD, new_path, RENAME_NOREPLACE) != 0) fail(path);
    }
    if (s.rewrite) {
      int fd = open_checked(new_path, O_RDWR);
      read_whole(fd, message_header, sizeof message_header, new_path);
      std::memcpy(message_header + 184, &s.reply_to, 2);
      std::memcpy(message_header + 188, &s.next_reply, 2);
      if (pwrite(fd, message_header, sizeof message_header, 0) != ssize_t(sizeof message_header)) fail(new_path);
      close(fd);
    }
  }

  // The pointer files.
  std::vector<uint8_t> buffer(header.lastread_bytes);
  int fd = open_checked(host("MSGS/AREA7/LASTREAD").c_str(), O_RDWR);
  read_whole(fd, buffer.data(), buffer.size(), "LASTREAD");
  if (pwrite(fd, lastread, header.lastread_bytes, 0) != ssize_t(header.lastread_bytes)) fail("LASTREAD");
  close(fd);

  const size_t batch = 24 * 1024;
  buffer.resize(batch);
  fd = open_checked("USER.DAT", O_RDWR);  // in the directory the run starts in
  off_t offset = 0;
  uint32_t user = 0;
  for (;;) {
    ssize_t got = read(fd, buffer.data(), batch);
    if (got < 0) fail("USER.DAT");
    size_t records = size_t(got) / 1024;
    if (records == 0) break;
    for (size_t r = 0; r < records; ++r, ++user)
      std::memcpy(&buffer[r * 1024 + header.user_word_offset], &user_words[user], 2);
    if (pwrite(fd, buffer.data(), records * 1024, offset) != ssize_t(records * 1024)) fail("USER.DAT");
    offset += off_t(records * 1024);
  }
  close(fd);

  const std::string lread_dat = host("MSGS/AREA7/LREAD.DAT"), lread_old = host("MSGS/AREA7/LREAD.OLD");
  if (rename(lread_dat.c_str(), lread_old.c_str()) != 0) fail("LREAD.DAT");
  int in = open_checked(lread_old.c_str(), O_RDONLY);
  struct stat st;
  fstat(in, &st);
  buffer.resize(size_t(st.st_size));
  read_whole(in, buffer.data(), buffer.size(), "LREAD.OLD");
  int out = open(lread_dat.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) fail("LREAD.DAT");
  if (write(out, lread, header.lread_bytes) != ssize_t(header.lread_bytes)) fail("LREAD.DAT");
  close(out);
  close(in);
  if (unlink(lread_old.c_str()) != 0) fail("LREAD.OLD");

  int directory = open(area_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || syncfs(directory) != 0) fail("syncfs");
  close(directory);
  return 0;
}
