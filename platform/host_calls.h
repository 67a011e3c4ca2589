// Inside the host layer only: every call it makes to the host's file API, each
// through its row of the fault table, so that a test can fail any of them or
// end the process at it. Nothing in the layer calls the host directly.
#pragma once

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>  // renameat2
#endif

#include <cerrno>
#include <type_traits>

#include "platform/fault.h"

namespace host {

// One row per host call. `remaining` counts the calls up to the strike, this
// one included; 0 when the row is not armed, and it stays 1 while a row
// keeps failing. Everything else describes the strike.
struct FaultRow {
  int remaining;
  int error;
  bool keep_failing;
  long limit;             // a short transfer when >= 0
  int end;                // 0: the process goes on; else 1 + EndAt
  void (*action)();       // run before the call, which then goes on
};

extern FaultRow fault_rows[int(HostCall::count)];
extern bool noreplace_refused;
extern FaultRow strike;  // the row that struck last, as it was armed

// The power-cut model's recorder (platform/power_cut.cc), set only in a test
// that records for a power cut: each call that changes or syncs a file then
// goes through it, and it makes the call through the call's row. Unset, it
// costs each such call one untaken branch, and the model is not linked in.
#ifdef _WIN32
using mode_t = int;  // the POSIX model has no Windows host: the hooks stay unset there
#endif
struct RecordingHooks {
  int (*open)(const char* path, int flags, mode_t mode);  // one that may create
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  int (*fdatasync)(int fd);
  int (*unlink)(HostCall row, const char* path);
  int (*renameat2)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  // Around a write through `fd`: before it, the offset it writes at (`at`,
  // or the file position when `at` is -1); after it, the bytes it moved.
  long (*before_write)(int fd, long at);
  void (*after_write)(int fd, long at, const void* bytes, long moved);
};
extern const RecordingHooks* recording;

constexpr int kEndBefore = 1 + int(EndAt::before);
constexpr int kEndAfter = 1 + int(EndAt::after);

[[noreturn]] void end_at_fault();
// Counts the strike; ends the process when it ends before the call. False
// for an action, which lets the call go on.
bool strike_row(FaultRow& row);

// Consulted right before each host call; true when an armed row strikes,
// and `strike` says how. An unarmed row costs one untaken branch.
inline bool strikes(HostCall call) {
  FaultRow& row = fault_rows[int(call)];
  if (row.remaining == 0) return false;
  return strike_row(row);
}

// After a strike on a call that moves no bytes: the call fails (errno as
// armed), or, to end the process after it, `call` is made and then the
// process ends.
template <typename CallFn>
auto struck(CallFn call) -> decltype(call()) {
  if (strike.end == kEndAfter) {
    call();
    end_at_fault();
  }
  errno = strike.error;
  using Result = decltype(call());
  if constexpr (std::is_pointer_v<Result>) {
    return nullptr;
  } else {
    return Result(-1);
  }
}

// A call through its row.
template <typename CallFn>
auto through(HostCall row, CallFn call) -> decltype(call()) {
  if (strikes(row)) return struck(call);
  return call();
}

// After a strike on a read or write of `count` bytes: it fails, or moves at
// most the armed limit through `transfer`, and ends the process when armed so.
template <typename TransferFn>
long struck_transfer(long count, TransferFn transfer) {
  if (strike.limit < 0 && strike.end == 0) {
    errno = strike.error;
    return -1;
  }
  long allowed = strike.limit >= 0 && strike.limit < count ? strike.limit : count;
  long moved = transfer(allowed);
  if (strike.end != 0) end_at_fault();
  if (moved == allowed && allowed < count) errno = ENOSPC;
  return moved;
}

// The POSIX calls; the Windows host has its own (windows/win_host.h) over
// the same rows.
#ifndef _WIN32
inline int open(const char* path, int flags, mode_t mode = 0) {
  if (recording && (flags & O_CREAT)) return recording->open(path, flags, mode);
  return through((flags & O_CREAT) ? HostCall::create : HostCall::open, [&] { return ::open(path, flags, mode); });
}
inline int stat(const char* path, struct stat* st) {
  return through(HostCall::stat, [&] { return ::stat(path, st); });
}
inline int lstat(const char* path, struct stat* st) {
  return through(HostCall::lstat, [&] { return ::lstat(path, st); });
}
inline int fstat(int fd, struct stat* st) {
  return through(HostCall::fstat, [&] { return ::fstat(fd, st); });
}
inline int fstatat(int dirfd, const char* name, struct stat* st, int flags) {
  return through(HostCall::stat, [&] { return ::fstatat(dirfd, name, st, flags); });
}
// A close always gives the descriptor back, failed or not, as Linux does.
inline int close(int fd) {
  if (strikes(HostCall::close)) {
    if (strike.end == kEndAfter) {
      ::close(fd);
      end_at_fault();
    }
    ::close(fd);
    errno = strike.error;
    return -1;
  }
  return ::close(fd);
}
// A descriptor of a walk's directory (O_PATH): closing one gives nothing
// back that could be lost, so it has no row.
inline void close_path(int fd) { ::close(fd); }
inline int closedir(DIR* dir) {
  if (strikes(HostCall::close_directory)) {
    ::closedir(dir);
    if (strike.end == kEndAfter) end_at_fault();
    errno = strike.error;
    return -1;
  }
  return ::closedir(dir);
}
inline off_t lseek(int fd, off_t offset, int whence) {
  return through(HostCall::seek, [&] { return ::lseek(fd, offset, whence); });
}
inline int fsync(int fd) {
  if (recording) return recording->fsync(fd);
  return through(HostCall::sync, [&] { return ::fsync(fd); });
}
inline int syncfs(int fd) {
  if (recording) return recording->syncfs(fd);
  return through(HostCall::sync_file_system, [&] { return ::syncfs(fd); });
}
inline int fdatasync(int fd) {
  if (recording) return recording->fdatasync(fd);
  return through(HostCall::sync_data, [&] { return ::fdatasync(fd); });
}
// Starts the write-back of the whole file and does not wait for it; it
// makes nothing durable by itself.
inline int start_write_back(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  return through(HostCall::write_back, [&] { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
#else
  return through(HostCall::write_back, [&] { return 0; });
#endif
}
inline int unlink(const char* path) {
  if (recording) return recording->unlink(HostCall::remove, path);
  return through(HostCall::remove, [&] { return ::unlink(path); });
}
inline int renameat2(const char* from, const char* to) {
  if (noreplace_refused) {
    errno = EINVAL;
    return -1;
  }
  if (recording) return recording->renameat2(from, to);
  return through(HostCall::rename, [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
}
inline int link(const char* from, const char* to) {
  if (recording) return recording->link(from, to);
  return through(HostCall::link, [&] { return ::link(from, to); });
}
inline int fallback_unlink(const char* path) {
  if (recording) return recording->unlink(HostCall::unlink, path);
  return through(HostCall::unlink, [&] { return ::unlink(path); });
}
// `row` is search for a directory search, open_directory for a listing.
inline DIR* opendir(HostCall row, const char* path) {
  return through(row, [&] { return ::opendir(path); });
}
// The next entry, or null at the end (errno 0) or on failure (errno set).
// `row` is read_directory for a search, list_read for a listing.
inline dirent* readdir(HostCall row, DIR* dir) {
  errno = 0;
  return through(row, [&] { return ::readdir(dir); });
}
inline char* getcwd(char* out, size_t size) {
  return through(HostCall::getcwd, [&] { return ::getcwd(out, size); });
}
#endif

}  // namespace host
