// Inside the Windows host only: DOS paths as Windows takes them, Windows
// errors as errno values, the table behind the program's small handles, and
// each Windows call the host makes through its row of the fault table.
//
// Windows keeps the DOS conventions itself: drive letters, either
// separator, names found without regard to letter case, renames that do not
// replace. So this host needs no listings of its own; it translates, and
// asks Windows.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/host_calls.h"

namespace winhost {

// The errno value for a Windows error code.
int errno_of(DWORD error);
// Sets errno from GetLastError() and gives -1.
int fail();
// Whether an errno value says the name is not there, rather than that
// Windows could not look.
inline bool not_there(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

// The bytes of the program (the ANSI code page) to UTF-16 and back. A name
// that does not come back as the same bytes is refused with ENOENT, as one
// the program could not name again.
bool widen(const char* text, std::wstring* out);
bool narrow(const wchar_t* text, std::string* out);

// The Windows path of DOS path `path`: a drive letter names that drive,
// unless KELPIE_DRIVE_X maps it to a directory; '/' becomes '\'; trailing
// separators go, except the root's. 0, or -1 with errno (ENOENT for an empty
// path or one with a wildcard, which no file can match).
int windows_path(const char* path, std::wstring* out);
// A path this long or longer goes to the wide calls with "\\?\" before it,
// which lifts the limit of MAX_PATH characters; the room left below the
// limit is for the names the host joins to a directory's path ("\\*",
// "\\KELPIE.LCK").
constexpr size_t kLongPath = MAX_PATH - 16;
// `path` in its long form when it is long: absolute, with "\\?\" (or
// "\\?\UNC\") before it. 0, or -1 with errno.
int long_form(std::wstring* path);
// A path as the operator writes it: without the "\\?\" of its long form.
std::wstring shown_path(const std::wstring& path);
// Where the last component of a Windows path starts.
size_t last_component(const std::wstring& path);
// A to Z folded to a to z in place, from `from` on; nothing else changes.
void lower_ascii(std::wstring* text, size_t from);
bool has_upper_ascii(const wchar_t* text);
// Equal but for the letter case of A to Z.
bool same_without_case(const std::wstring& a, const std::wstring& b);

// Small handles for Windows handles: 3 and up, as a POSIX host gives them.
int add_handle(HANDLE handle);  // -1 with EMFILE when the table is full
// The Windows handle, or INVALID_HANDLE_VALUE with EBADF.
HANDLE handle_of(int handle);
void remove_handle(int handle);
// Every handle of the table closed at once, with nothing flushed: the
// power-cut model's last act.
void drop_all_handles();

// The power-cut model of the Windows host (windows/power_cut.cc), set only
// in a test that records for a power cut: each call that changes or flushes
// a file or a directory then goes through it, and it makes the call through
// the call's row. Unset, it costs each such call one untaken branch.
struct Recording {
  // An open for writing, of a new file or an emptied one (CREATE_ALWAYS)
  // or of one as it is (OPEN_EXISTING): the handle, or
  // INVALID_HANDLE_VALUE with errno.
  HANDLE (*open)(HostCall row, const std::wstring& path, DWORD access, DWORD disposition, DWORD flags);
  // FlushFileBuffers of a file or a directory through `row`; `kind` is
  // what the model records (a file's, a directory's, the area's).
  int (*flush)(HostCall row, HANDLE handle, int kind);
  int (*remove)(const std::wstring& path);
  int (*rename)(const std::wstring& from, const std::wstring& to);  // written through
  // Around a write through `handle`, as on the POSIX host.
  long long (*before_write)(HANDLE handle, long long at);
  void (*after_write)(HANDLE handle, long long at, const void* bytes, long moved);
};
extern const Recording* recording;

// CreateFileW through `row`: the handle, or INVALID_HANDLE_VALUE with errno.
HANDLE create_file(HostCall row, const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags);
// FlushFileBuffers through `row`, recorded as `kind` (a Recorded value)
// when the power-cut model records.
int flush(HostCall row, HANDLE handle, int kind);
// CloseHandle through the close row; the handle goes whatever the result.
int close_handle(HANDLE handle);
// GetFileAttributesW through the stat row: the attributes, or
// INVALID_FILE_ATTRIBUTES with errno.
DWORD attributes_of(const std::wstring& path);
// The name of the entry at `path` as it is on disk (FindFirstFileW of that one
// name, through the lstat row): 0, or -1 with errno.
int name_on_disk(const std::wstring& path, std::wstring* name);

// A Windows call that answers with a BOOL, through `row`: 0, or -1 with
// errno.
template <typename CallFn>
int call(HostCall row, CallFn fn) {
  return host::through(row, [&] { return fn() ? 0 : fail(); });
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace winhost
