// DOS paths on a POSIX host: both separators, drive letters mapped through
// KELPIE_DRIVE_X, each component found without regard to letter case, renames
// that never replace. Every call returns -1 with errno on failure.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/ascii.h"
#include "platform/fault.h"
#include "platform/host_calls.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace {

constexpr size_t kHostPathMax = 4096;

using host::strike;
using host::strikes;
using host::struck;
using host::struck_transfer;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A path that begins with a letter and a colon names a drive.
bool has_drive(const char* path) {
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

bool same_without_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper_ascii(*a) != upper_ascii(*b)) return false;
  return *a == *b;
}

bool has_upper_case(const char* name) {
  for (; *name; ++name)
    if (*name >= 'A' && *name <= 'Z') return true;
  return false;
}

bool append(char* out, const char* piece, size_t piece_length) {
  size_t length = std::strlen(out);
  bool need_slash = length > 0 && out[length - 1] != '/';
  if (length + need_slash + piece_length + 1 > kHostPathMax) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (need_slash) out[length++] = '/';
  std::memcpy(out + length, piece, piece_length);
  out[length + piece_length] = '\0';
  return true;
}

// Looks `name` up in host directory `dir`: the exact name wins, else the first
// name in byte order that equals it without regard to case. 1 and the name
// found, 0 when there is none, -1 with errno when the path would not fit or
// the directory cannot be read.
int find_entry(const char* dir, const char* name, char* found) {
  char exact[kHostPathMax];
  std::strcpy(exact, dir);
  if (!append(exact, name, std::strlen(name))) return -1;
  struct stat st;
  if (host::lstat(exact, &st) == 0) {
    std::strcpy(found, name);
    return 1;
  }
  return listing_lookup(dir, name, found);
}

// The one line the layer ever prints: the way out of a dead end that is
// the host's own, once per drive letter in a run.
void report_unmapped_drive(char letter) {
  static bool reported[26];
  bool& once = reported[letter - 'A'];
  if (once) return;
  once = true;
  std::fflush(stdout);  // after what the run printed so far
  std::fprintf(stderr, "kelpie: drive %c: is not mapped; set KELPIE_DRIVE_%c to the directory that holds it\n", letter,
               letter);
}

struct Resolved {
  char host[kHostPathMax];
  char parent[kHostPathMax];  // host directory that holds the last component
  char last[256];             // last component as found on disk, or as formed
  bool last_found;            // false when the last component does not exist
};

// Translates a DOS path. Every component but the last must exist; the last
// must too unless `last_may_be_missing`. With `as_spelled` no name is looked
// up: the result is what the path gives when every component exists exactly
// as spelled, the common case, which the caller then tries directly on the
// host; only when that fails is the path resolved name by name.
int resolve(const char* path, bool last_may_be_missing, Resolved* r, bool as_spelled = false) {
  r->host[0] = r->parent[0] = r->last[0] = '\0';
  r->last_found = true;
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  const char* p = path;
  if (has_drive(p)) {
    char variable[] = "KELPIE_DRIVE_X";
    variable[sizeof variable - 2] = upper_ascii(p[0]);
    const char* root = std::getenv(variable);
    if (!root || !*root) {
      report_unmapped_drive(variable[sizeof variable - 2]);
      errno = ENOENT;  // a drive without a mapping does not exist
      return -1;
    }
    if (std::strlen(root) >= kHostPathMax) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::strcpy(r->host, root);
    p += 2;
  } else if (is_separator(p[0])) {
    std::strcpy(r->host, "/");
  } else {
    std::strcpy(r->host, ".");
  }

  while (*p) {
    while (is_separator(*p)) ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && !is_separator(*end)) ++end;
    size_t length = size_t(end - p);
    const char* rest = end;
    while (is_separator(*rest)) ++rest;
    bool is_last = !*rest;
    if (length >= sizeof r->last) {
      errno = ENAMETOOLONG;
      return -1;
    }
    char component[sizeof r->last];
    std::memcpy(component, p, length);
    component[length] = '\0';
    std::strcpy(r->parent, r->host);
    if (as_spelled || std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0) {
      std::strcpy(r->last, component);
    } else {
      int found = find_entry(r->host, component, r->last);
      if (found < 0) return -1;
      if (found == 0) {
        if (!(is_last && last_may_be_missing)) {
          errno = ENOENT;
          return -1;
        }
        std::strcpy(r->last, component);
        r->last_found = false;
      }
    }
    if (!append(r->host, r->last, std::strlen(r->last))) return -1;
    p = end;
  }
  if (!r->parent[0]) {
    // The path names a root (a drive, "/" or the current directory) itself.
    std::strcpy(r->parent, r->host);
    std::strcpy(r->last, ".");
  }
  return 0;
}

// Makes a last component that does not exist yet lower case, host path too.
bool lower_last_component(Resolved* r) {
  for (char* c = r->last; *c; ++c)
    if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
  std::strcpy(r->host, r->parent);
  return append(r->host, r->last, std::strlen(r->last));
}

// The error for an entry that exists but is no ordinary file.
int not_a_file_error(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

int open_host(const char* host, OpenMode mode) {
  // An existing FIFO, device or directory is refused before it is opened:
  // opening one can block, truncate a device or take a terminal.
  struct stat st;
  if (host::stat(host, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = not_a_file_error(st);
    return -1;
  }
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::read: flags |= O_RDONLY; break;
    case OpenMode::read_write: flags |= O_RDWR; break;
    case OpenMode::create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::create_write_only: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd = host::open(host, flags, 0666);
  if (fd < 0) return -1;
  // Checked again on the handle: the entry may have changed since the test
  // above, and O_NONBLOCK kept a FIFO put there meanwhile from hanging us.
  int error = 0;
  if (host::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = not_a_file_error(st);
  }
  if (error != 0) {
    host::close(fd);
    errno = error;
    return -1;
  }
  // O_NONBLOCK stays: it does nothing to an ordinary file.
  return fd;
}

// Whether a call that failed under the path as spelled may succeed once the
// names are looked up without regard to case.
bool spelled_otherwise(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}

constexpr int kTryResolved = -2;

// An existing ordinary file opened under its path as spelled; kTryResolved
// when the full resolution must look; -1 on a failure of its own. Nothing
// is created or emptied, and a FIFO or directory found there is closed again
// untouched (opened without blocking and without becoming a terminal), for
// the full resolution to refuse as usual. A symbolic link is not followed
// here: anyone who may write the directory can plant one that leads to a
// device, and opening some devices acts (a watchdog starts, a tape rewinds);
// the full resolution looks at what a link leads to before it opens.
int open_spelled(const char* host, OpenMode mode) {
  int fd = host::open(host, O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW |
                                (mode == OpenMode::read ? O_RDONLY : O_RDWR));
  if (fd < 0) return spelled_otherwise(errno) ? kTryResolved : -1;
  struct stat st;
  if (host::fstat(fd, &st) != 0) {
    int error = errno;
    host::close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    host::close(fd);
    return kTryResolved;
  }
  return fd;
}

bool creates(OpenMode mode) { return mode == OpenMode::create || mode == OpenMode::create_write_only; }

int rename_no_replace(const char* from, const char* to) {
  if (host::renameat2(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (host::link(from, to) != 0) return -1;
  if (host::fallback_unlink(from) == 0) return 0;
  int error = errno;
  host::fallback_unlink(to);  // one name per file, as before the call
  errno = error;
  return -1;
}

}  // namespace

int open_file(const char* path, OpenMode mode) { return create_file_like(path, mode, nullptr); }

int create_file_like(const char* path, OpenMode mode, const char* case_model) {
  Resolved r;
  if (!creates(mode) && resolve(path, false, &r, true) == 0) {
    int fd = open_spelled(r.host, mode);
    if (fd != kTryResolved) return fd;
  }
  if (resolve(path, creates(mode), &r) < 0) return -1;
  if (!r.last_found && case_model) {
    Resolved model;
    if (resolve(case_model, false, &model) == 0 && !has_upper_case(model.last) && !lower_last_component(&r))
      return -1;
  }
  if (!r.last_found) listing_validate(r.parent);
  int fd = open_host(r.host, mode);
  if (fd >= 0 && !r.last_found) listing_changed(r.parent, r.last, nullptr);
  return fd;
}

static long read_all(int handle, void* buffer, long count) {
  long moved = 0;
  while (moved < count) {
    ssize_t n = ::read(handle, static_cast<char*>(buffer) + moved, size_t(count - moved));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return moved > 0 ? moved : -1;
    if (n == 0) break;
    moved += n;
  }
  return moved;
}

long read_file(int handle, void* buffer, long count) {
  if (strikes(HostCall::read))
    return struck_transfer(count, [&](long allowed) { return read_all(handle, buffer, allowed); });
  return read_all(handle, buffer, count);
}

static long write_all(int handle, const void* buffer, long count) {
  long moved = 0;
  while (moved < count) {
    ssize_t n = ::write(handle, static_cast<const char*>(buffer) + moved, size_t(count - moved));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return moved > 0 ? moved : -1;
    moved += n;
  }
  return moved;
}

long write_file(int handle, const void* buffer, long count) {
  if (strikes(HostCall::write))
    return struck_transfer(count, [&](long allowed) { return write_all(handle, buffer, allowed); });
  return write_all(handle, buffer, count);
}

static long pread_all(int handle, void* buffer, long count, long offset) {
  long moved = 0;
  while (moved < count) {
    ssize_t n = ::pread(handle, static_cast<char*>(buffer) + moved, size_t(count - moved), off_t(offset + moved));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return moved > 0 ? moved : -1;
    if (n == 0) break;
    moved += n;
  }
  return moved;
}

static long pwrite_all(int handle, const void* buffer, long count, long offset) {
  long moved = 0;
  while (moved < count) {
    ssize_t n =
        ::pwrite(handle, static_cast<const char*>(buffer) + moved, size_t(count - moved), off_t(offset + moved));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return moved > 0 ? moved : -1;
    moved += n;
  }
  return moved;
}

// A positioned transfer is struck where its seek or its transfer would be;
// ending the process "after" the seek ends it before the transfer.
long read_file_at(int handle, long offset, void* buffer, long count) {
  if (strikes(HostCall::seek)) return struck([] { return 0; });
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (strikes(HostCall::read))
    return struck_transfer(count, [&](long allowed) { return pread_all(handle, buffer, allowed, offset); });
  return pread_all(handle, buffer, count, offset);
}

long write_file_at(int handle, long offset, const void* buffer, long count) {
  if (strikes(HostCall::seek)) return struck([] { return 0; });
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (strikes(HostCall::write))
    return struck_transfer(count, [&](long allowed) { return pwrite_all(handle, buffer, allowed, offset); });
  return pwrite_all(handle, buffer, count, offset);
}

long seek_file(int handle, long offset, SeekFrom from) {
  int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  off_t position = host::lseek(handle, off_t(offset), whence);
  return position < 0 ? -1 : long(position);
}

long file_length(int handle) {
  struct stat st;
  if (host::fstat(handle, &st) != 0) return -1;
  return long(st.st_size);
}

int sync_file(int handle) { return host::fsync(handle); }

int sync_directory(const char* path) {
  Resolved r;
  if (resolve(path, false, &r) != 0) return -1;
  int fd = host::through(HostCall::open_directory, [&] { return ::open(r.host, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  int result = host::fsync(fd);
  int error = errno;
  host::close(fd);
  errno = error;
  return result;
}

int close_file(int handle) { return host::close(handle); }

int delete_file(const char* path) {
  Resolved r;
  if (resolve(path, false, &r, true) == 0) {
    listing_validate(r.parent);
    if (host::unlink(r.host) == 0) {
      listing_changed(r.parent, nullptr, r.last);
      return 0;
    }
    if (!spelled_otherwise(errno)) return -1;
  }
  if (resolve(path, false, &r) < 0) return -1;
  listing_validate(r.parent);
  if (host::unlink(r.host) != 0) return -1;
  listing_changed(r.parent, nullptr, r.last);
  return 0;
}

// The rename itself, both names resolved and the new one free in every
// letter case; the kept listings follow.
int rename_resolved(const Resolved& old_name, const Resolved& new_name) {
  if (std::strcmp(old_name.parent, new_name.parent) != 0) listing_validate(old_name.parent);
  if (rename_no_replace(old_name.host, new_name.host) != 0) return -1;
  listing_changed(old_name.parent, nullptr, old_name.last);
  listing_changed(new_name.parent, new_name.last, nullptr);
  return 0;
}

int rename_file(const char* from, const char* to) {
  Resolved old_name, new_name;
  // Both names as spelled: the new name's directory listing (kept, so one
  // look at the directory's times) shows it free in every letter case, and
  // the rename finds the old name or fails.
  char found[256];
  if (resolve(from, false, &old_name, true) == 0 &&
      resolve(to, true, &new_name, true) == 0 && listing_lookup(new_name.parent, new_name.last, found) == 0) {
    new_name.last_found = false;
    if ((has_upper_case(old_name.last) || lower_last_component(&new_name))) {
      if (rename_resolved(old_name, new_name) == 0) return 0;
      if (!spelled_otherwise(errno)) return -1;
    }
  }
  if (resolve(from, false, &old_name) < 0 || resolve(to, true, &new_name) < 0) return -1;
  if (new_name.last_found) {
    errno = EEXIST;
    return -1;
  }
  if (!has_upper_case(old_name.last) && !lower_last_component(&new_name)) return -1;
  listing_validate(new_name.parent);
  return rename_resolved(old_name, new_name);
}

// A name the host cannot look at (a failure other than "no such entry") is
// taken as there: a file is never made over one that a failing disk hides.
bool stat_says_exists(const char* host_path) {
  struct stat st;
  return host::stat(host_path, &st) == 0 || !spelled_otherwise(errno);
}

int file_identity(const char* path, FileIdentity* identity) {
  Resolved r;
  struct stat st;
  if (resolve(path, false, &r) != 0 || host::lstat(r.host, &st) != 0) return -1;
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  return 0;
}

bool path_exists(const char* path) {
  Resolved r;
  if (resolve(path, false, &r, true) == 0 && std::strcmp(r.last, ".") != 0 && std::strcmp(r.last, "..") != 0) {
    // In a directory that is there as spelled and whose listing is kept,
    // the listing tells whether the name is there in any letter case; a
    // name it holds is looked at, since a link may lead nowhere.
    char found[256];
    int listed = listing_kept(r.parent) ? listing_lookup(r.parent, r.last, found) : -1;
    if (listed == 0) return false;
    if (listed == 1) {
      std::strcpy(r.host, r.parent);
      return append(r.host, found, std::strlen(found)) && stat_says_exists(r.host);
    }
    struct stat st;
    if (host::stat(r.host, &st) == 0) return true;
    if (!spelled_otherwise(errno)) return true;
  }
  if (resolve(path, false, &r) != 0) return !spelled_otherwise(errno);
  return stat_says_exists(r.host);
}

int start_search(const char* pattern, DirSearch* search) {
  search->dir = nullptr;
  const char* mask = pattern;
  if (has_drive(pattern)) mask = pattern + 2;  // "C:*.MSG" searches the drive's root
  for (const char* p = mask; *p; ++p)
    if (is_separator(*p)) mask = p + 1;
  // Only the masks "*.EXT" are needed: the message files.
  if (mask[0] != '*' || mask[1] != '.' || std::strlen(mask + 2) >= sizeof search->extension ||
      std::strchr(mask + 2, '.') || std::strchr(mask + 2, '*')) {
    errno = EINVAL;
    return -1;
  }
  std::strcpy(search->extension, mask + 2);
  char dir[kHostPathMax];
  size_t dir_length = size_t(mask - pattern);
  if (dir_length >= sizeof dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(dir, pattern, dir_length);
  dir[dir_length] = '\0';
  if (dir_length == 0) {
    std::strcpy(search->host_dir, ".");
  } else {
    Resolved r;
    if (resolve(dir, false, &r) < 0) return -1;
    std::strcpy(search->host_dir, r.host);
  }
  search->dir = host::opendir(HostCall::search, search->host_dir);
  return search->dir ? 0 : -1;
}

int next_search(DirSearch* search, char* name, int capacity) {
  if (!search->dir) return 0;
  DIR* d = static_cast<DIR*>(search->dir);
  while (dirent* e = host::readdir(HostCall::read_directory, d)) {
    const char* n = e->d_name;
    const char* dot = std::strchr(n, '.');
    if (!dot || dot == n || dot != std::strrchr(n, '.')) continue;
    if (!same_without_case(dot + 1, search->extension)) continue;
    // The entry's type comes with it on most file systems; a link, or a type
    // the file system does not give, is looked at.
    if (e->d_type != DT_REG) {
      struct stat st;
      if ((e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) || host::fstatat(dirfd(d), n, &st, 0) != 0 ||
          !S_ISREG(st.st_mode))
        continue;
    }
    if (capacity <= 0) return 1;
    std::snprintf(name, size_t(capacity), "%s", n);
    return 1;
  }
  return errno ? -1 : 0;
}

void end_search(DirSearch* search) {
  if (search->dir) host::closedir(static_cast<DIR*>(search->dir));
  search->dir = nullptr;
}

void buffer_standard_output() {
  if (isatty(STDOUT_FILENO)) return;
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

CalendarDate today_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int host_path_of(const char* path, char* out, int capacity) {
  Resolved r;
  if (capacity <= 0 || resolve(path, false, &r) < 0) return -1;
  const char* host = r.host;
  char cwd[kHostPathMax];
  if (host[0] == '.' && (host[1] == '\0' || host[1] == '/')) {
    if (!host::getcwd(cwd, sizeof cwd)) return -1;
    std::snprintf(out, size_t(capacity), "%s%s", cwd, host + 1);
  } else {
    std::snprintf(out, size_t(capacity), "%s", host);
  }
  return 0;
}

