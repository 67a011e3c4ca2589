// DOS paths on a Windows host: Windows finds names without regard to letter
// case and refuses a rename onto an existing name by itself, so a path is
// translated (win_host.h) and handed over. What the layer adds is what
// Windows leaves to the program: a name made or renamed keeps the case
// style of its model, a directory never opens as a file, a search returns
// only ordinary files, and transfers move every byte asked for.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/windows/win_host.h"
#include "platform/windows/win_links.h"

using host::strikes;
using host::struck;
using host::struck_transfer;
using winhost::fail;
using winhost::kShareAll;

namespace {

bool creates(OpenMode mode) { return mode == OpenMode::create || mode == OpenMode::create_write_only; }

DWORD access_of(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return GENERIC_READ;
    case OpenMode::create_write_only: return GENERIC_WRITE;
    default: return GENERIC_READ | GENERIC_WRITE;
  }
}

// A file opened to be read, or to be changed: through the power-cut model
// when it records.
HANDLE open_handle(HostCall row, const std::wstring& name, DWORD access, DWORD disposition, DWORD more_flags = 0) {
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | more_flags;
  if (winhost::recording && (access & GENERIC_WRITE))
    return winhost::recording->open(row, name, access, disposition, flags);
  return winhost::create_file(row, name, access, kShareAll, disposition, flags);
}

// What was opened must be an ordinary file on a disk, or it is closed
// again: the handle, or -1 with errno.
int keep_ordinary(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  int error = 0;
  if (winhost::call(HostCall::fstat, [&] { return GetFileInformationByHandle(handle, &info); }) != 0) {
    error = errno;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = EISDIR;
  } else if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = EINVAL;
  }
  if (error == 0) {
    int small = winhost::add_handle(handle);
    if (small >= 0) return small;
    error = errno;
  }
  winhost::close_handle(handle);
  errno = error;
  return -1;
}

// A refused open of a directory says "access denied": it is told as a
// directory, as the POSIX host tells it.
int open_failure(const std::wstring& path) {
  int error = errno;
  if (error == EACCES) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) error = EISDIR;
  }
  errno = error;
  return -1;
}

// Whether the entry at `path` exists: 1, 0, or -1 with errno when Windows
// cannot tell.
int exists(const std::wstring& path, DWORD* attributes = nullptr) {
  DWORD got = winhost::attributes_of(path);
  if (attributes) *attributes = got;
  if (got != INVALID_FILE_ATTRIBUTES) return 1;
  return winhost::not_there(errno) ? 0 : -1;
}

}  // namespace

int open_file(const char* path, OpenMode mode) { return create_file_like(path, mode, nullptr); }

// The identity from the handle just opened, not by the name again: one
// lookup of the name a file, which under wine is a call to its server.
int open_identified_file(const char* path, OpenMode mode, FileIdentity* identity) {
  int handle = create_file_like(path, mode, nullptr);
  if (handle < 0) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = winhost::handle_of(handle);
  if (winhost::call(HostCall::fstat, [&] { return GetFileInformationByHandle(h, &info); }) != 0) {
    int error = errno;
    close_file(handle);
    errno = error;
    return -1;
  }
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return handle;
}

// Windows reads the drive mappings as each path is taken.
void take_drive_mappings() {}
// Drive letters are the host's own here: the host layer has nothing to say.
void take_host_notes(std::string*) {}

// The links on the way are followed by the layer itself, each checked for
// its owner (win_links.h); the file itself is opened without following a
// link, so one put there since is not followed either.
int open_linked_file(const char* path, OpenMode mode) {
  if (creates(mode)) return create_file_like(path, mode, nullptr);
  std::wstring name;
  if (winhost::follow_links(path, &name, false) != 0) return -1;
  HANDLE handle = open_handle(HostCall::open, name, access_of(mode), OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return open_failure(name);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    winhost::close_handle(handle);
    errno = ELOOP;
    return -1;
  }
  return keep_ordinary(handle);
}

int create_file_like(const char* path, OpenMode mode, const char* case_model) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  if (!creates(mode)) {
    HANDLE handle = open_handle(HostCall::open, name, access_of(mode), OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return open_failure(name);
    return keep_ordinary(handle);
  }
  // An existing name is used in any letter case, as Windows finds it; a new
  // one is made as formed, or in lower case after a model without upper case.
  if (case_model) {
    int there = exists(name);
    if (there < 0) return -1;
    std::wstring model, model_name;
    if (there == 0 && winhost::windows_path(case_model, &model) == 0 &&
        winhost::name_on_disk(model, &model_name) == 0 && !winhost::has_upper_ascii(model_name.c_str()))
      winhost::lower_ascii(&name, winhost::last_component(name));
  }
  HANDLE handle = open_handle(HostCall::create, name, access_of(mode), CREATE_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) return open_failure(name);
  return keep_ordinary(handle);
}

namespace {

// One ReadFile or WriteFile, at `offset` when it is not negative (the file
// position then moves, as Windows moves it; the callers put it back).
long transfer(HANDLE handle, bool writing, void* buffer, long count, long long offset) {
  long moved = 0;
  while (moved < count) {
    OVERLAPPED at{};
    OVERLAPPED* where = nullptr;
    if (offset >= 0) {
      long long position = offset + moved;
      at.Offset = DWORD(position & 0xFFFFFFFF);
      at.OffsetHigh = DWORD(position >> 32);
      where = &at;
    }
    DWORD done = 0;
    DWORD asked = DWORD(count - moved);
    BOOL ok = writing ? WriteFile(handle, static_cast<const char*>(buffer) + moved, asked, &done, where)
                      : ReadFile(handle, static_cast<char*>(buffer) + moved, asked, &done, where);
    if (!ok) {
      // A positioned read at or past the end says so with an error.
      if (!writing && GetLastError() == ERROR_HANDLE_EOF) break;
      if (moved > 0) return moved;
      return fail();
    }
    if (done == 0) {
      if (writing) {
        if (moved > 0) return moved;
        errno = ENOSPC;
        return -1;
      }
      break;
    }
    moved += long(done);
  }
  return moved;
}

// A write through the power-cut model when it records.
long recorded_transfer(HANDLE h, bool writing, void* buffer, long count, long long offset) {
  if (!writing || !winhost::recording) return transfer(h, writing, buffer, count, offset);
  long long at = winhost::recording->before_write(h, offset);
  long moved = transfer(h, true, buffer, count, offset);
  int error = errno;
  winhost::recording->after_write(h, at, buffer, moved);
  errno = error;
  return moved;
}

long moved_bytes(int handle, bool writing, void* buffer, long count) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  HostCall row = writing ? HostCall::write : HostCall::read;
  if (strikes(row))
    return struck_transfer(count,
                           [&](long allowed) { return recorded_transfer(h, writing, buffer, allowed, -1); });
  return recorded_transfer(h, writing, buffer, count, -1);
}

// A positioned transfer is struck where its seek or its transfer would be;
// ending the process "after" the seek ends it before the transfer. The file
// position is kept and put back.
long moved_bytes_at(int handle, long offset, bool writing, void* buffer, long count) {
  if (strikes(HostCall::seek)) return struck([] { return 0; });
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER zero{}, kept{};
  if (!SetFilePointerEx(h, zero, &kept, FILE_CURRENT)) return fail();
  HostCall row = writing ? HostCall::write : HostCall::read;
  long moved;
  if (strikes(row))
    moved = struck_transfer(
        count, [&](long allowed) { return recorded_transfer(h, writing, buffer, allowed, offset); });
  else
    moved = recorded_transfer(h, writing, buffer, count, offset);
  int error = errno;
  SetFilePointerEx(h, kept, nullptr, FILE_BEGIN);
  errno = error;
  return moved;
}

}  // namespace

long read_file(int handle, void* buffer, long count) { return moved_bytes(handle, false, buffer, count); }

long write_file(int handle, const void* buffer, long count) {
  return moved_bytes(handle, true, const_cast<void*>(buffer), count);
}

long read_file_at(int handle, long offset, void* buffer, long count) {
  return moved_bytes_at(handle, offset, false, buffer, count);
}

long write_file_at(int handle, long offset, const void* buffer, long count) {
  return moved_bytes_at(handle, offset, true, const_cast<void*>(buffer), count);
}

long seek_file(int handle, long offset, SeekFrom from) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD method = from == SeekFrom::start ? FILE_BEGIN : from == SeekFrom::current ? FILE_CURRENT : FILE_END;
  LARGE_INTEGER distance{}, position{};
  distance.QuadPart = offset;
  if (winhost::call(HostCall::seek, [&] { return SetFilePointerEx(h, distance, &position, method); }) != 0)
    return -1;
  if (position.QuadPart > 0x7FFFFFFF) {
    errno = EOVERFLOW;
    return -1;
  }
  return long(position.QuadPart);
}

long file_length(int handle) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size{};
  if (winhost::call(HostCall::fstat, [&] { return GetFileSizeEx(h, &size); }) != 0) return -1;
  if (size.QuadPart > 0x7FFFFFFF) {
    errno = EOVERFLOW;
    return -1;
  }
  return long(size.QuadPart);
}

int sync_file(int handle) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  return winhost::flush(HostCall::sync, h, int(Recorded::sync_file));
}

int close_file(int handle) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  winhost::remove_handle(handle);
  return winhost::close_handle(h);
}

namespace {

// A directory's names made durable, the flush recorded as `kind`.
int flush_directory(const char* path, HostCall row, Recorded kind) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  HANDLE dir = winhost::create_file(HostCall::open_directory, name, GENERIC_READ | GENERIC_WRITE, kShareAll,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (dir == INVALID_HANDLE_VALUE) {
    // Where a directory cannot be opened for writing, its names are the
    // file system's to keep: the renames are written through, and NTFS
    // journals the rest. A directory that is not there is an error still.
    if (errno != EACCES) return -1;
    DWORD attributes;
    if (exists(name, &attributes) != 1) return -1;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      errno = ENOTDIR;
      return -1;
    }
    return host::through(row, [] { return 0; });
  }
  int result = winhost::flush(row, dir, int(kind));
  // A file system that does not flush directories has nothing to flush.
  if (result != 0 && (errno == EACCES || errno == EOPNOTSUPP)) result = 0;
  int error = errno;
  winhost::close_handle(dir);
  errno = error;
  return result;
}

}  // namespace

int sync_directory(const char* path) { return flush_directory(path, HostCall::sync, Recorded::sync_directory); }

// Windows flushes a whole volume only for an administrator: the directory's
// names are flushed, the files' bytes are each file's own to flush.
int sync_file_system(const char* path) {
  return flush_directory(path, HostCall::sync_file_system, Recorded::sync_file_system);
}

int delete_file(const char* path) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  int removed = winhost::recording
                    ? winhost::recording->remove(name)
                    : winhost::call(HostCall::remove, [&] { return DeleteFileW(name.c_str()); });
  if (removed == 0) return 0;
  return open_failure(name);
}

int rename_file(const char* from, const char* to) {
  std::wstring old_name, new_name, on_disk;
  if (winhost::windows_path(from, &old_name) != 0 || winhost::windows_path(to, &new_name) != 0) return -1;
  if (winhost::name_on_disk(old_name, &on_disk) != 0) return -1;
  // The new name must be free in every letter case. Windows refuses a
  // rename onto a name that is there in any letter case by itself (no
  // MOVEFILE_REPLACE_EXISTING), asked once, with no lookup beforehand; but
  // it lets a file take another spelling of its own name, which is taken.
  if (winhost::same_without_case(old_name, new_name)) {
    errno = EEXIST;
    return -1;
  }
  // A rename keeps the case style of the old name.
  if (!winhost::has_upper_ascii(on_disk.c_str())) winhost::lower_ascii(&new_name, winhost::last_component(new_name));
  // No MOVEFILE_REPLACE_EXISTING: a name that appeared meanwhile is not
  // replaced. Written through, so that the rename is on the disk when the
  // call returns.
  if (winhost::recording) return winhost::recording->rename(old_name, new_name);
  return winhost::call(HostCall::rename,
                       [&] { return MoveFileExW(old_name.c_str(), new_name.c_str(), MOVEFILE_WRITE_THROUGH); });
}

bool path_exists(const char* path) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return !winhost::not_there(errno);
  return exists(name) != 0;
}

bool name_exists(const char* path) { return path_exists(path); }

bool drive_is_mapped(const char*) { return true; }

int file_identity(const char* path, FileIdentity* identity) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  // No access asked: any file, open elsewhere or not, can be looked at.
  HANDLE handle = winhost::create_file(HostCall::lstat, name, 0, kShareAll, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  int result = winhost::call(HostCall::fstat, [&] { return GetFileInformationByHandle(handle, &info); });
  int error = errno;
  CloseHandle(handle);
  errno = error;
  if (result != 0) return -1;
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return 0;
}

namespace {

// A search is read whole when it starts: the names and their attributes, in
// the order Windows gave them.
struct SearchState {
  std::vector<std::string> names;
  std::vector<DWORD> attributes;
  size_t next = 0;
  int error = 0;  // of the reading, given after the last entry
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool same_without_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper_ascii(*a) != upper_ascii(*b)) return false;
  return *a == *b;
}

// What DOS's search for ordinary files leaves out: directories, hidden and
// system files, devices, and links (which may lead anywhere).
constexpr DWORD kNotAMessage = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;

}  // namespace

int start_search(const char* pattern, DirSearch* search) {
  search->dir = nullptr;
  const char* mask = pattern;
  if ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'))
    if (pattern[1] == ':') mask = pattern + 2;  // "C:*.MSG" searches the drive's root
  for (const char* p = mask; *p; ++p)
    if (is_separator(*p)) mask = p + 1;
  // Only the masks "*.EXT" are needed: the message files.
  if (mask[0] != '*' || mask[1] != '.' || std::strlen(mask + 2) >= sizeof search->extension ||
      std::strchr(mask + 2, '.') || std::strchr(mask + 2, '*')) {
    errno = EINVAL;
    return -1;
  }
  std::strcpy(search->extension, mask + 2);
  std::string dir(pattern, size_t(mask - pattern));
  if (dir.empty()) dir = ".";
  std::wstring wide;
  if (winhost::windows_path(dir.c_str(), &wide) != 0) return -1;
  DWORD attributes;
  int there = exists(wide, &attributes);
  if (there <= 0) {
    if (there == 0) errno = ENOENT;
    return -1;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return -1;
  }
  std::string host;
  if (!winhost::narrow(winhost::shown_path(wide).c_str(), &host) || host.size() >= sizeof search->host_dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(search->host_dir, host.c_str());

  if (wide.back() != L'\\' && wide.back() != L':') wide += L'\\';
  wide += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = INVALID_HANDLE_VALUE;
  DWORD windows_error = 0;  // stays 0 when the fault table fails the call
  int got = host::through(HostCall::search, [&] {
    find = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) return 0;
    windows_error = GetLastError();
    return fail();
  });
  auto* state = new SearchState;
  if (got != 0) {
    // The root of an empty drive has not even "." and "..".
    if (windows_error != ERROR_FILE_NOT_FOUND) {
      int error = errno;
      delete state;
      errno = error;
      return -1;
    }
  } else {
    for (;;) {
      std::string name;
      // A name the program's code page cannot spell is no name it can open.
      if (winhost::narrow(data.cFileName, &name)) {
        state->names.push_back(name);
        state->attributes.push_back(data.dwFileAttributes);
      }
      windows_error = 0;
      int next = host::through(HostCall::read_directory, [&] {
        if (FindNextFileW(find, &data)) return 0;
        windows_error = GetLastError();
        return fail();
      });
      if (next != 0) {
        if (windows_error != ERROR_NO_MORE_FILES) state->error = errno;
        break;
      }
    }
    if (host::through(HostCall::close_directory, [&] { return FindClose(find) ? 0 : fail(); }) != 0 &&
        state->error == 0)
      state->error = errno;
  }
  search->dir = state;
  return 0;
}

int next_search(DirSearch* search, char* name, int capacity) {
  if (!search->dir) return 0;
  SearchState* state = static_cast<SearchState*>(search->dir);
  while (state->next < state->names.size()) {
    const std::string& n = state->names[state->next];
    DWORD attributes = state->attributes[state->next];
    ++state->next;
    const char* dot = std::strchr(n.c_str(), '.');
    if (!dot || dot == n.c_str() || dot != std::strrchr(n.c_str(), '.')) continue;
    if (!same_without_case(dot + 1, search->extension)) continue;
    if (attributes & kNotAMessage) continue;
    if (capacity <= 0) return 1;
    std::snprintf(name, size_t(capacity), "%s", n.c_str());
    return 1;
  }
  if (state->error != 0) {
    errno = state->error;
    return -1;
  }
  return 0;
}

void end_search(DirSearch* search) {
  delete static_cast<SearchState*>(search->dir);
  search->dir = nullptr;
}

void buffer_standard_output() {
  // Text as Windows writes it: each "\n" goes out as "\r\n", as the
  // text-mode streams of a DOS program did, so that output appended to a
  // file night after night keeps one kind of line end.
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_TEXT);
  if (_isatty(_fileno(stdout))) return;
  static char buffer[64 * 1024];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

CalendarDate today_date() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay};
}

int host_path_of(const char* path, char* out, int capacity, bool may_be_missing) {
  if (capacity <= 0) return -1;
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  int there = exists(name);
  if (there < 0 || (there == 0 && !may_be_missing)) {
    if (there == 0) errno = ENOENT;
    return -1;
  }
  // Absolute, and in the long names and the spelling on disk of every
  // component that exists.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = 0;
    if (host::through(HostCall::getcwd, [&] {
          length = GetFullPathNameW(name.c_str(), DWORD(full.size()), &full[0], nullptr);
          return length == 0 ? fail() : 0;
        }) != 0)
      return -1;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  std::wstring tail;
  if (there == 0) {
    size_t last = winhost::last_component(full);
    tail = full.substr(last);
    full.resize(last);
  }
  std::wstring spelled(full.size() + 1, L'\0');
  DWORD length = GetLongPathNameW(full.c_str(), &spelled[0], DWORD(spelled.size()));
  if (length > spelled.size()) {
    spelled.resize(length);
    length = GetLongPathNameW(full.c_str(), &spelled[0], DWORD(spelled.size()));
  }
  if (length == 0 || length >= spelled.size()) {
    spelled = full;
  } else {
    spelled.resize(length);
  }
  spelled += tail;
  std::string narrow;
  if (!winhost::narrow(winhost::shown_path(spelled).c_str(), &narrow)) return -1;
  std::snprintf(out, size_t(capacity), "%s", narrow.c_str());
  return 0;
}
