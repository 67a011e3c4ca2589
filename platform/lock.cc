// Area locks and write probes on the host.
#include "platform/lock.h"

#include <sys/file.h>

#include <cerrno>
#include <cstdio>

#include "platform/fault.h"
#include "platform/host_calls.h"
#include "platform/host_paths.h"
#include "platform/platform.h"
#include "platform/resolve.h"

namespace {

constexpr size_t kHostPathMax = 4096;

// Checks `path` is of the wanted kind, then asks for `mode` with the
// effective ids, as the opens and renames will be made.
int check_access(const char* path, bool directory, int mode) {
  if (!directory) {
    // A system file: walked as its open walks it, then asked about by name
    // in the directory the walk ended in.
    host::Walked walked;
    if (walk_system_file(path, O_PATH, false, &walked) != 0) return -1;
    struct stat st;
    if (host::fstat(walked.fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return -1;
    }
    return host::through(HostCall::probe, [&] {
      return ::faccessat(walked.dir, walked.name.c_str(), mode, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
    });
  }
  char host[kHostPathMax];
  if (host_path_of(path, host, int(sizeof host)) != 0) return -1;
  struct stat st;
  if (host::stat(host, &st) != 0) return -1;
  if (directory != S_ISDIR(st.st_mode)) {
    errno = directory ? ENOTDIR : (S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return -1;
  }
  if (!directory && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return host::through(HostCall::probe, [&] { return ::faccessat(AT_FDCWD, host, mode, AT_EACCESS); });
}

// Locks `fd` without waiting; the lock is the handle's, held while it is
// open. The handle, or -1 with errno (the handle closed).
int hold(int fd, int kind = LOCK_EX) {
  if (host::through(HostCall::lock, [&] { return ::flock(fd, kind | LOCK_NB); }) == 0) return fd;
  int error = errno == EAGAIN ? EWOULDBLOCK : errno;
  host::close(fd);
  errno = error;
  return -1;
}

}  // namespace

int lock_directory(const char* path) { return hold_directory(path) >= 0 ? 0 : -1; }

int hold_directory(const char* path) {
  char host[kHostPathMax];
  if (host_path_of(path, host, int(sizeof host)) != 0) return -1;
  int fd = host::through(HostCall::open_directory, [&] { return ::open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  int held = hold(fd);
  if (held >= 0 || errno == EWOULDBLOCK) return held;
  // Some network file systems lock only files open for writing (NFS answers
  // EBADF for a directory): there a file of the program's own in the
  // directory stands for it. Every run on one file system takes the same
  // way, so two runs never hold different locks for one area.
  if (errno != EBADF && errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) return -1;
  char lock_name[kHostPathMax + 16];
  std::snprintf(lock_name, sizeof lock_name, "%s/KELPIE.LCK", host);
  fd = host::open(lock_name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  return hold(fd);
}

int hold_directory_shared(const char* path) {
  char host[kHostPathMax];
  if (host_path_of(path, host, int(sizeof host)) != 0) return -1;
  int fd = host::through(HostCall::open_directory, [&] { return ::open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  int held = hold(fd, LOCK_SH);
  if (held >= 0 || errno == EWOULDBLOCK) return held;
  if (errno != EBADF && errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) return -1;
  // The lock file of hold_directory, never made here.
  char lock_name[kHostPathMax + 16];
  std::snprintf(lock_name, sizeof lock_name, "%s/KELPIE.LCK", host);
  fd = host::open(lock_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  return hold(fd, LOCK_SH);
}

int check_file_writable(const char* path) { return check_access(path, false, W_OK); }

int check_read_file_writable(const char* path) {
  // The common case in one ask: the name as spelled. A name not found so is
  // looked up, and looked at, as any other.
  char host[kHostPathMax];
  if (spelled_host_path(path, host, int(sizeof host)) == 0) {
    int result = host::through(HostCall::probe, [&] { return ::faccessat(AT_FDCWD, host, W_OK, AT_EACCESS); });
    if (result == 0 || (errno != ENOENT && errno != ENOTDIR)) return result;
  }
  return check_access(path, false, W_OK);
}

int check_directory_writable(const char* path) { return check_access(path, true, W_OK | X_OK); }

int lock_file(int handle) {
  return host::through(HostCall::lock, [&] {
    int result;
    while ((result = ::flock(handle, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result;
  });
}

long process_number() { return long(::getpid()); }
