// Area locks and write probes on a Windows host.
#include "platform/lock.h"

#include <string>

#include "platform/platform.h"
#include "platform/windows/win_host.h"
#include "platform/windows/win_links.h"

using winhost::kShareAll;

namespace {

// The entry at `path` must be a directory (or must not be one), or errno
// says what it is: 0 and the Windows path, or -1.
int check_kind(const char* path, bool directory, std::wstring* name) {
  if (winhost::windows_path(path, name) != 0) return -1;
  DWORD attributes = winhost::attributes_of(*name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (directory != is_directory) {
    errno = directory ? ENOTDIR : EISDIR;
    return -1;
  }
  if (!directory && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE))) {
    errno = (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : EINVAL;
    return -1;
  }
  return 0;
}

// Opens `name` with `access` and closes it again: whether Windows would
// let this process make the change. Nothing in the file changes.
int probe(const std::wstring& name, DWORD access, DWORD flags) {
  HANDLE handle = winhost::create_file(HostCall::probe, name, access, kShareAll, OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  CloseHandle(handle);
  return 0;
}

}  // namespace

int lock_directory(const char* path) { return hold_directory(path) >= 0 ? 0 : -1; }

namespace {

// KELPIE.LCK in the area, opened with `access` and `sharing`; the handle's
// number, or -1 with EWOULDBLOCK while an open that the sharing refuses holds it.
int hold_lock_file(const char* path, DWORD access, DWORD sharing) {
  std::wstring dir;
  if (check_kind(path, true, &dir) != 0) return -1;
  if (dir.back() != L'\\' && dir.back() != L':') dir += L'\\';
  dir += L"KELPIE.LCK";
  HANDLE handle = winhost::create_file(HostCall::lock, dir, access, sharing, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE);
  if (handle != INVALID_HANDLE_VALUE) {
    int held = winhost::add_handle(handle);
    if (held < 0) winhost::close_handle(handle);
    return held;
  }
  // The other run's open shows as a sharing violation, or, once it has
  // ended and its file waits to go, as a refused access to a file that is
  // being deleted.
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) errno = EWOULDBLOCK;
  return -1;
}

}  // namespace

// Windows locks files, not directories: the lock is KELPIE.LCK in the area,
// open with no sharing, so that a second run cannot open it. It is deleted
// when the handle closes, which Windows does however the process ends, and
// the handle stays open to the end of the process.
int hold_directory(const char* path) { return hold_lock_file(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0); }

// KELPIE.LCK shared by readers: a run's open with no sharing fails while a
// reader holds it, and a reader's open fails while a run holds it. The file
// goes with the last handle.
int hold_directory_shared(const char* path) {
  return hold_lock_file(path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

// A system file: the links on the way followed as its open follows them.
int check_file_writable(const char* path) {
  std::wstring name;
  if (winhost::follow_links(path, &name, false) != 0) return -1;
  std::string found;
  if (!winhost::narrow(name.c_str(), &found)) return -1;
  std::wstring checked;
  if (check_kind(found.c_str(), false, &checked) != 0) return -1;
  return probe(checked, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
}

int check_read_file_writable(const char* path) {
  std::wstring name;
  if (check_kind(path, false, &name) != 0) return -1;
  return probe(name, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
}

int check_directory_writable(const char* path) {
  std::wstring name;
  if (check_kind(path, true, &name) != 0) return -1;
  return probe(name, FILE_ADD_FILE | FILE_DELETE_CHILD, FILE_FLAG_BACKUP_SEMANTICS);
}

int lock_file(int handle) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  // The whole file and beyond, waiting for any other holder. A lock on
  // Windows binds other handles' reads and writes too; this handle's own
  // transfers go on.
  return winhost::call(HostCall::lock, [&] {
    OVERLAPPED whole{};
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  });
}

long process_number() { return long(GetCurrentProcessId()); }
