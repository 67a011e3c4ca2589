// DOS paths on a POSIX host: both separators, drive letters mapped through
// KELPIE_DRIVE_X, each component found without regard to letter case, renames
// that never replace. Every call returns -1 with errno on failure.
//
// Names are found through the kept listings of listing.h: in a directory the
// layer has read, a name is used in its real spelling at once; elsewhere it
// is tried as spelled, and the directory is read only when that fails. The
// directories on the way to a file are found once per run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/ascii.h"
#include "platform/fault.h"
#include "platform/host_calls.h"
#include "platform/host_paths.h"
#include "platform/listing.h"
#include "platform/platform.h"
#include "platform/resolve.h"

namespace {

constexpr size_t kHostPathMax = 4096;
constexpr size_t kNameMax = 256;

using host::EntryType;
using host::Listing;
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

void lower_in_place(char* name) {
  for (; *name; ++name)
    if (*name >= 'A' && *name <= 'Z') *name = char(*name - 'A' + 'a');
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

// Whether a failure says the name is not there (so another spelling, or a
// fresh reading of the directory, may find it), rather than that the host
// could not look.
bool not_there(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The one line the layer ever has to say: the way out of a dead end that is
// the host's own, once per drive letter in a run, kept for the thread's
// caller (take_host_notes).
thread_local std::string host_notes;

void report_unmapped_drive(char letter) {
  static std::atomic<bool> reported[26];
  if (reported[letter - 'A'].exchange(true)) return;
  char line[96];
  std::snprintf(line, sizeof line, "kelpie: drive %c: is not mapped; set KELPIE_DRIVE_%c to the directory that holds it\n",
                letter, letter);
  host_notes += line;
}

// The directories on the way to the files, found once per run: the DOS
// directory part of a path, exactly as given, to the host directory. What a
// thread has found is its own (as are the kept listings, listing.cc): areas
// maintained at once in one process each see the directories as a run of
// its own would, and another thread's changes as another process's.
struct FoundDirectory {
  std::string dos;
  std::string host;
};
// The drive mappings as a run took them (take_drive_mappings), or as the
// environment holds them now.
struct DriveMappings {
  bool taken = false;
  std::string value[26];
  bool set[26] = {};
};
DriveMappings drives;

const char* drive_mapping(const char* variable) {
  if (!drives.taken) return std::getenv(variable);
  const int letter = variable[std::strlen(variable) - 1] - 'A';
  return drives.set[letter] ? drives.value[letter].c_str() : nullptr;
}

constexpr int kFoundDirectories = 16;
thread_local FoundDirectory found_directories[kFoundDirectories];
thread_local int next_found_directory;

// The slot of the directory part `dir` (`dir_length` bytes) under `root`,
// found before, or -1.
int found_directory_slot(const char* root, size_t root_length, const char* dir, size_t dir_length) {
  for (int i = 0; i < kFoundDirectories; ++i) {
    const FoundDirectory& d = found_directories[i];
    if (d.host.empty() || d.dos.size() != root_length + 1 + dir_length) continue;
    const char* key = d.dos.data();
    if (std::memcmp(key, root, root_length) == 0 && key[root_length] == '\n' &&
        std::memcmp(key + root_length + 1, dir, dir_length) == 0)
      return i;
  }
  return -1;
}

// One component looked up in host directory `dir`: the exact name wins,
// else the first name in byte order that equals it without regard to case.
// 1 and the name found, 0 when there is none, -1 with errno.
int find_component(const char* dir, const char* name, char* found) {
  EntryType type;
  if (Listing* listing = host::kept_listing(dir)) {
    if (!host::listing_find(listing, name, found, &type)) return 0;
    return 1;
  }
  char exact[kHostPathMax];
  std::strcpy(exact, dir);
  if (!append(exact, name, std::strlen(name))) return -1;
  struct stat st;
  if (host::lstat(exact, &st) == 0) {
    std::strcpy(found, name);
    return 1;
  }
  if (!not_there(errno)) return -1;
  Listing* listing = host::listing_of(dir);
  if (!listing) return -1;
  return host::listing_find(listing, name, found, &type) ? 1 : 0;
}

enum class Known { found, missing, unknown };

// Every resolution of a path is counted, so that an existence test can tell
// whether anything was done since the one before it.
thread_local unsigned long operations;

struct Resolved {
  int slot = -1;              // the found directory that holds the directory part
  bool cached = false;        // it was found before this resolution
  char parent[kHostPathMax];  // host directory that holds the last component
  char last[kNameMax];        // last component as found on disk, or as given
  char host[kHostPathMax];    // parent and last
  Known known = Known::unknown;
  EntryType type = DT_UNKNOWN;  // of a found last component
  Listing* listing = nullptr;   // the parent's kept listing, if any
  size_t parent_length = 0;
};

bool set_last(Resolved* r, const char* name, size_t length) {
  if (length >= sizeof r->last) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memmove(r->last, name, length);
  r->last[length] = '\0';
  std::memcpy(r->host, r->parent, r->parent_length + 1);
  return append(r->host, r->last, length);
}

bool set_last(Resolved* r, const char* name) { return set_last(r, name, std::strlen(name)); }

// Looks the last component up in the parent's kept listing, when there is
// one; else it stays unknown, as spelled.
void look_up_last(Resolved* r) {
  r->known = Known::unknown;
  r->type = DT_UNKNOWN;
  if (std::strcmp(r->last, ".") == 0 || std::strcmp(r->last, "..") == 0) return;
  if (!r->listing) return;
  char found[kNameMax];
  if (host::listing_find(r->listing, r->last, found, &r->type)) {
    if (std::strcmp(found, r->last) != 0) set_last(r, found);
    r->known = Known::found;
  } else {
    r->known = Known::missing;
  }
}

// Reads the parent's listing (when it is not kept) and looks the last
// component up in it: false with errno when the directory cannot be read.
bool look_up_last_in_listing(Resolved* r) {
  if (!r->listing) r->listing = host::listing_of(r->parent);
  if (!r->listing) return false;
  look_up_last(r);
  return true;
}

// Translates a DOS path into its host directory and last component. The
// directories on the way must exist; the last component is looked up when
// its directory's listing is kept.
int resolve(const char* path, Resolved* r) {
  ++operations;
  r->parent[0] = r->last[0] = r->host[0] = '\0';
  r->parent_length = 0;
  r->known = Known::unknown;
  r->listing = nullptr;
  r->slot = -1;
  r->cached = false;
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // Trailing separators name the directory itself.
  size_t length = std::strlen(path);
  size_t root_length = has_drive(path) ? 2 : 0;
  if (root_length < length && is_separator(path[root_length])) ++root_length;
  while (length > root_length && is_separator(path[length - 1])) --length;
  size_t last_start = length;
  while (last_start > root_length && !is_separator(path[last_start - 1])) --last_start;

  // The root the path starts from: a drive's mapping, "/" or the current
  // directory (which a run never changes).
  const char* p = path;
  const char* root;
  if (has_drive(p)) {
    char variable[] = "KELPIE_DRIVE_X";
    variable[sizeof variable - 2] = upper_ascii(p[0]);
    const char* mapped = drive_mapping(variable);
    if (!mapped || !*mapped) {
      report_unmapped_drive(variable[sizeof variable - 2]);
      errno = ENOENT;  // a drive without a mapping does not exist
      return -1;
    }
    if (std::strlen(mapped) >= kHostPathMax) {
      errno = ENAMETOOLONG;
      return -1;
    }
    root = mapped;
    p += 2;
  } else if (is_separator(p[0])) {
    root = "/";
  } else {
    root = ".";
  }
  const size_t root_chars = std::strlen(root);

  // What was found before is found under the root and the directory part.
  r->slot = found_directory_slot(root, root_chars, path, last_start);
  if (r->slot >= 0) {
    const std::string& host_dir = found_directories[r->slot].host;
    std::memcpy(r->parent, host_dir.c_str(), host_dir.size() + 1);
    r->cached = true;
  } else {
    std::memcpy(r->parent, root, root_chars + 1);
    const char* end_of_dir = path + last_start;
    while (p < end_of_dir) {
      while (p < end_of_dir && is_separator(*p)) ++p;
      if (p >= end_of_dir) break;
      const char* end = p;
      while (end < end_of_dir && !is_separator(*end)) ++end;
      size_t piece = size_t(end - p);
      if (piece >= kNameMax) {
        errno = ENAMETOOLONG;
        return -1;
      }
      char component[kNameMax];
      std::memcpy(component, p, piece);
      component[piece] = '\0';
      char found[kNameMax];
      if (std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0) {
        std::strcpy(found, component);
      } else {
        int got = find_component(r->parent, component, found);
        if (got < 0) return -1;
        if (got == 0) {
          errno = ENOENT;
          return -1;
        }
      }
      if (!append(r->parent, found, std::strlen(found))) return -1;
      p = end;
    }
    r->slot = next_found_directory;
    next_found_directory = (next_found_directory + 1) % kFoundDirectories;
    FoundDirectory& slot = found_directories[r->slot];
    slot.dos.assign(root, root_chars);
    slot.dos += '\n';
    slot.dos.append(path, last_start);
    slot.host = r->parent;
  }
  r->parent_length = std::strlen(r->parent);
  // An empty last component: the path names a root (a drive, "/" or the
  // current directory) itself.
  if (last_start == length ? !set_last(r, ".", 1) : !set_last(r, path + last_start, length - last_start)) return -1;
  r->listing = host::kept_listing(r->parent);
  look_up_last(r);
  return 0;
}

// After a call failed in a way that says the names used were out of date:
// what was found of the path is forgotten, so that a second try finds it
// again. True when there was something to forget.
bool forget_what_was_found(const Resolved& r) {
  bool known = r.cached || r.listing;
  // The slot may since have been taken for another directory.
  if (r.slot >= 0 && found_directories[r.slot].host == r.parent) found_directories[r.slot] = FoundDirectory();
  host::listing_stale(r.parent);
  return known;
}

// The error for an entry that exists but is no ordinary file.
int not_a_file_error(EntryType type) { return type == DT_DIR ? EISDIR : type == DT_LNK ? ELOOP : EINVAL; }
int not_a_file_error(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

// Opens the host file `host` with `flags`, never through a symbolic link,
// never blocking on a FIFO and never taking a terminal; what was opened must
// be an ordinary file, or it is closed again: the handle, or -1 with errno.
int open_ordinary(const char* host, int flags, struct stat* opened = nullptr) {
  int fd = host::open(host, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  struct stat own;
  struct stat& st = opened ? *opened : own;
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

bool creates(OpenMode mode) { return mode == OpenMode::create || mode == OpenMode::create_write_only; }

int flags_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::read_write: return O_RDWR;
    case OpenMode::create: return O_RDWR | O_CREAT | O_TRUNC;
    case OpenMode::create_write_only: return O_WRONLY | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

// An entry the listing knows as something other than an ordinary file is
// refused before anything opens it: opening a FIFO or device can block, act
// or take a terminal, and a link may lead anywhere.
bool refused_by_type(EntryType type) {
  if (type == DT_REG || type == DT_UNKNOWN) return false;
  errno = not_a_file_error(type);
  return true;
}

// The real name, on disk, of the file `case_model`: true and its last
// component.
bool real_last_component(const char* path, char* last);

int open_existing(const char* path, OpenMode mode, FileIdentity* identity = nullptr) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Resolved r;
    if (resolve(path, &r) < 0) {
      if (attempt == 0 && not_there(errno) && r.slot >= 0) {
        forget_what_was_found(r);
        continue;
      }
      return -1;
    }
    if (r.known == Known::unknown) {
      struct stat st;
      int fd = open_ordinary(r.host, flags_of(mode), &st);
      if (fd >= 0 && identity) *identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
      if (fd >= 0 || !not_there(errno)) return fd;
      if (!look_up_last_in_listing(&r)) return -1;
      if (r.known == Known::unknown) return -1;  // "." or "..": errno from the open
    }
    // A name the listing lacks may have come since it was read: it is
    // read again when the directory moved.
    if (r.known == Known::missing && attempt == 0 && host::refresh_if_moved(r.listing)) continue;
    if (r.known == Known::missing) {
      errno = ENOENT;
      return -1;
    }
    if (refused_by_type(r.type)) return -1;
    struct stat st;
    int fd = open_ordinary(r.host, flags_of(mode), &st);
    if (fd >= 0 && identity) *identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (fd >= 0) {
      // What the open showed of the file stays with its name.
      host::listing_identified(r.listing, r.last, uint64_t(st.st_dev), uint64_t(st.st_ino));
      return fd;
    }
    if (!not_there(errno) || attempt > 0 || !forget_what_was_found(r)) return fd;
  }
  return -1;
}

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

void take_host_notes(std::string* lines) {
  if (host_notes.empty()) return;
  *lines += host_notes;
  host_notes.clear();
}

void take_drive_mappings() {
  char variable[] = "KELPIE_DRIVE_X";
  for (int letter = 0; letter < 26; ++letter) {
    variable[sizeof variable - 2] = char('A' + letter);
    const char* mapped = std::getenv(variable);
    drives.set[letter] = mapped != nullptr;
    drives.value[letter] = mapped ? mapped : "";
  }
  drives.taken = true;
}

int open_file(const char* path, OpenMode mode) { return create_file_like(path, mode, nullptr); }

int open_identified_file(const char* path, OpenMode mode, FileIdentity* identity) {
  if (creates(mode)) return create_file_like(path, mode, nullptr);
  return open_existing(path, mode, identity);
}

int walk_dos_path(const char* path, int flags, bool may_be_missing, host::Walked* walked) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Resolved r;
    if (resolve(path, &r) < 0) {
      if (attempt == 0 && not_there(errno) && r.slot >= 0) {
        forget_what_was_found(r);
        continue;
      }
      return -1;
    }
    const bool dots = std::strcmp(r.last, ".") == 0 || std::strcmp(r.last, "..") == 0;
    if (r.known == Known::unknown && !dots) {
      // As spelled first; else in the letter case the directory has it.
      if (host::walk_host_path(r.host, flags, false, walked) == 0) return 0;
      if (!not_there(errno) || !look_up_last_in_listing(&r)) return -1;
    }
    if (r.known == Known::missing && attempt == 0 && host::refresh_if_moved(r.listing)) continue;
    if (r.known == Known::missing && !may_be_missing) {
      errno = ENOENT;
      return -1;
    }
    if (host::walk_host_path(r.host, flags, may_be_missing, walked) == 0) return 0;
    const int error = errno;
    if (!not_there(error) || attempt > 0 || !forget_what_was_found(r)) {
      errno = error;
      return -1;
    }
  }
  return -1;
}


int create_file_like(const char* path, OpenMode mode, const char* case_model) {
  if (!creates(mode)) return open_existing(path, mode);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Resolved r;
    if (resolve(path, &r) < 0) return -1;
    // Making a name needs every spelling of it in the directory.
    if (r.known == Known::unknown && std::strcmp(r.last, ".") != 0 && std::strcmp(r.last, "..") != 0 &&
        !look_up_last_in_listing(&r))
      return -1;
    if (r.known == Known::found) {
      if (refused_by_type(r.type)) return -1;
      if (r.type == DT_UNKNOWN) {
        struct stat st;
        if (host::lstat(r.host, &st) == 0 && !S_ISREG(st.st_mode)) {
          errno = S_ISLNK(st.st_mode) ? ELOOP : not_a_file_error(st);
          return -1;
        }
      }
      int fd = open_ordinary(r.host, flags_of(mode));
      if (fd >= 0 || !not_there(errno) || attempt > 0 || !forget_what_was_found(r)) return fd;
      continue;
    }
    if (r.known == Known::missing) {
      char model[kNameMax];
      if (case_model && real_last_component(case_model, model) && !has_upper_case(model)) {
        char lowered[kNameMax];
        std::strcpy(lowered, r.last);
        lower_in_place(lowered);
        if (!set_last(&r, lowered)) return -1;
      }
      if (!host::before_change(r.listing, host::Change::create)) return -1;
      // The check may have read the directory again.
      Resolved again = r;
      look_up_last(&again);
      if (again.known == Known::found) continue;
    }
    int fd = open_ordinary(r.host, flags_of(mode));
    if (fd >= 0 && r.listing && r.known == Known::missing) host::listing_added(r.listing, r.last, DT_REG);
    return fd;
  }
  return -1;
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
  const long at = host::recording ? host::recording->before_write(handle, -1) : 0;
  long moved = 0;
  while (moved < count) {
    ssize_t n = ::write(handle, static_cast<const char*>(buffer) + moved, size_t(count - moved));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    moved += n;
  }
  if (host::recording) host::recording->after_write(handle, at, buffer, moved);
  return moved > 0 || count == 0 ? moved : -1;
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
  if (host::recording) host::recording->before_write(handle, offset);
  long moved = 0;
  while (moved < count) {
    ssize_t n =
        ::pwrite(handle, static_cast<const char*>(buffer) + moved, size_t(count - moved), off_t(offset + moved));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    moved += n;
  }
  if (host::recording) host::recording->after_write(handle, offset, buffer, moved);
  return moved > 0 || count == 0 ? moved : -1;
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

int close_file(int handle) { return host::close(handle); }

namespace {

// Resolves a path that must lead to an existing entry and gives its real host
// path: the last component looked up in the listing, or, when that is not
// kept, tried as spelled (lstat) and looked for in a listing read then.
int resolve_existing(const char* path, Resolved* r) {
  if (resolve(path, r) < 0) return -1;
  if (r->known == Known::unknown) {
    struct stat st;
    if (host::lstat(r->host, &st) == 0) {
      r->known = Known::found;
      return 0;
    }
    if (!not_there(errno)) return -1;
    if (std::strcmp(r->last, ".") == 0 || std::strcmp(r->last, "..") == 0) return -1;
    if (!look_up_last_in_listing(r)) return -1;
  }
  if (r->known == Known::missing) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

bool real_last_component(const char* path, char* last) {
  Resolved r;
  if (resolve_existing(path, &r) < 0) return false;
  std::strcpy(last, r.last);
  return true;
}

thread_local struct {
  Listing* listing;
  unsigned long operation;
} last_test;

// Whether `path` names an entry: with `any_entry` whatever it is, a link
// not followed; else a file or directory, a link followed. A name that
// cannot be looked at (a failure other than "no such entry") is taken as
// there: a file is never made over one that a failing disk hides.
bool entry_exists(const char* path, bool any_entry) {
  Resolved r;
  if (resolve(path, &r) < 0) return !not_there(errno);
  if (r.known == Known::unknown) {
    struct stat st;
    int got = any_entry ? host::lstat(r.host, &st) : host::stat(r.host, &st);
    if (got == 0) return true;
    if (!not_there(errno) && errno != ELOOP) return true;
    if (std::strcmp(r.last, ".") == 0 || std::strcmp(r.last, "..") == 0) return false;
    if (!look_up_last_in_listing(&r)) return !not_there(errno);
  }
  // What is asked about now is answered as the directory is now: the
  // listing is read again when the directory moved since. Tests asked one
  // after another, with nothing else done in between (a check over many
  // names), take the first one's look.
  if (!(r.listing == last_test.listing && last_test.operation + 1 == operations) &&
      host::refresh_if_moved(r.listing))
    look_up_last(&r);
  last_test = {r.listing, operations};
  if (r.known == Known::missing) return false;
  if (any_entry || r.type == DT_REG || r.type == DT_DIR) return true;
  // A link, or a type the file system does not give: looked at.
  struct stat st;
  return host::stat(r.host, &st) == 0 || !(not_there(errno) || errno == ELOOP);
}

}  // namespace

int delete_file(const char* path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Resolved r;
    if (resolve(path, &r) < 0) return -1;
    if (r.known == Known::unknown) {
      // No listing kept: tried as spelled first.
      if (host::unlink(r.host) == 0) return 0;
      if (!not_there(errno) || !look_up_last_in_listing(&r)) return -1;
    }
    if (!host::before_change(r.listing, host::Change::remove)) return -1;
    look_up_last(&r);
    if (r.known == Known::missing && attempt == 0 && host::refresh_if_moved(r.listing)) continue;
    if (r.known != Known::found) {
      errno = ENOENT;
      return -1;
    }
    if (host::unlink(r.host) == 0) {
      host::listing_removed(r.listing, r.last);
      return 0;
    }
    if (!not_there(errno) || attempt > 0 || !forget_what_was_found(r)) return -1;
  }
  return -1;
}

int rename_file(const char* from, const char* to) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Resolved old_name, new_name;
    if (resolve(from, &old_name) < 0 || resolve(to, &new_name) < 0) return -1;
    // The new name must be free in every letter case: its directory's
    // listing says so, checked for changes by others first.
    if (!new_name.listing && !(new_name.listing = host::listing_of(new_name.parent))) return -1;
    if (!host::before_change(new_name.listing, host::Change::rename)) return -1;
    if (!old_name.listing && !(old_name.listing = host::listing_of(old_name.parent))) return -1;
    look_up_last(&old_name);
    look_up_last(&new_name);
    if (old_name.known != Known::found) {
      errno = ENOENT;
      return -1;
    }
    if (new_name.known == Known::found) {
      errno = EEXIST;
      return -1;
    }
    if (new_name.known == Known::unknown) {  // "." or ".."
      errno = EEXIST;
      return -1;
    }
    // A rename keeps the case style of the old name.
    if (!has_upper_case(old_name.last)) {
      char lowered[kNameMax];
      std::strcpy(lowered, new_name.last);
      lower_in_place(lowered);
      if (!set_last(&new_name, lowered)) return -1;
    }
    if (rename_no_replace(old_name.host, new_name.host) == 0) {
      // The file keeps its identity under its new name.
      host::listing_added(new_name.listing, new_name.last, old_name.type,
                          old_name.listing == new_name.listing ? old_name.last : nullptr);
      host::listing_removed(old_name.listing, old_name.last);
      return 0;
    }
    if (errno == EEXIST) {
      // A name the listing did not hold: someone else made it.
      host::listing_stale(new_name.parent);
      errno = EEXIST;
      return -1;
    }
    if (!not_there(errno) || attempt > 0) return -1;
    int error = errno;
    bool retry = forget_what_was_found(old_name);
    forget_what_was_found(new_name);
    if (!retry) {
      errno = error;
      return -1;
    }
  }
  return -1;
}

bool path_exists(const char* path) { return entry_exists(path, false); }

int file_identity(const char* path, FileIdentity* identity) {
  Resolved r;
  if (resolve_existing(path, &r) < 0) return -1;
  // A file the layer opened under this name in this run is known already.
  if (r.known == Known::found && host::listing_identity(r.listing, r.last, &identity->device, &identity->inode))
    return 0;
  struct stat st;
  if (host::lstat(r.host, &st) != 0) return -1;
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  return 0;
}

bool name_exists(const char* path) { return entry_exists(path, true); }

bool drive_is_mapped(const char* path) {
  if (!has_drive(path)) return true;
  char variable[] = "KELPIE_DRIVE_X";
  variable[sizeof variable - 2] = upper_ascii(path[0]);
  const char* mapped = drive_mapping(variable);
  return mapped && *mapped;
}

namespace {

// `sync` made on the directory `path`, opened for it.
int sync_through_directory(const char* path, int (*sync)(int fd)) {
  Resolved r;
  if (resolve_existing(path, &r) != 0) return -1;
  int fd = host::through(HostCall::open_directory,
                         [&] { return ::open(r.host, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  int result = sync(fd);
  int error = errno;
  host::close(fd);
  errno = error;
  return result;
}

}  // namespace

int sync_directory(const char* path) { return sync_through_directory(path, host::fsync); }

// One syncfs on the file system that holds the directory, rather than an
// fdatasync of each file changed in place: it is the cheapest call that
// makes every dirty page and every name of that file system durable, however
// many files a run rewrote. On ext4 it writes back every dirty inode and then
// commits the journal with a cache flush; on xfs it writes back and forces
// the log; on tmpfs there is no disk, nothing to wait for and nothing that a
// cut of the power would keep. One call is one flush of the disk's cache
// where an fdatasync of each of a thousand headers is a thousand (or a
// thread for each, which this one-threaded program does not start), and
// sync_file_range makes nothing durable: it neither flushes the cache nor
// commits the metadata. What it costs beyond that is the writeback of dirty
// data of other programs on the same file system.
//
// A writeback error of any file of the file system since the directory was
// opened, or one that nobody has been told of yet, fails the call (Linux 5.8
// and later; older kernels say nothing), and so does a host that lacks it.
int sync_file_system(const char* path) { return sync_through_directory(path, host::syncfs); }

namespace {

// What a search holds between its calls.
struct SearchState {
  host::SearchEntries* entries;
  int next;
  int error;  // of the directory read, given after the last entry
};

}  // namespace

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
  size_t dir_length = size_t(mask - pattern);
  if (dir_length >= sizeof search->host_dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (dir_length == 0) {
    std::strcpy(search->host_dir, ".");
  } else {
    std::string dir(pattern, dir_length);
    Resolved r;
    if (resolve_existing(dir.c_str(), &r) < 0) return -1;
    std::strcpy(search->host_dir, r.host);
  }
  int error = 0;
  host::SearchEntries* entries = host::read_for_search(search->host_dir, &error);
  if (!entries) return -1;
  search->dir = new SearchState{entries, 0, error};
  return 0;
}

int next_search(DirSearch* search, char* name, int capacity) {
  if (!search->dir) return 0;
  SearchState* state = static_cast<SearchState*>(search->dir);
  const char* n;
  EntryType type;
  while (host::search_entry(state->entries, state->next, &n, &type)) {
    ++state->next;
    const char* dot = std::strchr(n, '.');
    if (!dot || dot == n || dot != std::strrchr(n, '.')) continue;
    if (!same_without_case(dot + 1, search->extension)) continue;
    // The entry's type comes with the directory read on most file systems;
    // where it does not, the entry is looked at. A symbolic link is no
    // message file, wherever it leads.
    if (type != DT_REG) {
      if (type != DT_UNKNOWN) continue;
      char host_path[kHostPathMax];
      std::strcpy(host_path, search->host_dir);
      struct stat st;
      if (!append(host_path, n, std::strlen(n)) || host::lstat(host_path, &st) != 0 || !S_ISREG(st.st_mode))
        continue;
    }
    if (capacity <= 0) return 1;
    std::snprintf(name, size_t(capacity), "%s", n);
    return 1;
  }
  if (state->error != 0) {
    errno = state->error;
    return -1;
  }
  return 0;
}

void end_search(DirSearch* search) {
  if (SearchState* state = static_cast<SearchState*>(search->dir)) {
    host::free_search(state->entries);
    delete state;
  }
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

int host_path_of(const char* path, char* out, int capacity, bool may_be_missing) {
  Resolved r;
  if (capacity <= 0) return -1;
  if (!may_be_missing) {
    if (resolve_existing(path, &r) < 0) return -1;
  } else {
    // An existing name in its real spelling; a missing one as given.
    if (resolve(path, &r) < 0) return -1;
    struct stat st;
    if (r.known == Known::unknown && host::lstat(r.host, &st) != 0 &&
        (!not_there(errno) || !look_up_last_in_listing(&r)))
      return -1;
  }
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


int spelled_host_path(const char* path, char* out, int capacity) {
  // A name the kept listing holds is given in its real spelling, any other
  // as spelled; beyond finding the directories on the way once, nothing is
  // asked of the host.
  Resolved r;
  if (capacity <= 0 || resolve(path, &r) < 0) return -1;
  if (std::strlen(r.host) >= size_t(capacity)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(out, r.host);
  return 0;
}
