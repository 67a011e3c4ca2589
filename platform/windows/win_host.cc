// The Windows host's helpers; see win_host.h.
#include "platform/windows/win_host.h"

#include <cstdlib>
#include <vector>

#include "platform/ascii.h"

namespace winhost {

// Codes not listed fall to EIO. The grouping matters to callers that ask not_there(): ENOENT,
// ENOTDIR and ENAMETOOLONG count as a missing name there, so follow_links() may accept them for a
// last component, while ERROR_ACCESS_DENIED stays a failure to look.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default: return EIO;
  }
}

int fail() {
  // GetLastError() holds only the latest error of the thread, so fail() has to run before another
  // Windows call can replace it.
  errno = errno_of(GetLastError());
  return -1;
}

bool widen(const char* text, std::wstring* out) {
  out->clear();
  if (!*text) return true;
  // With -1 as the input length, the count includes the terminating null: "BBS" gives 4, the
  // string is sized to 4 for the second call, then cut to 3.
  int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) {
    errno = ENOENT;
    return false;
  }
  out->resize(size_t(length));
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &(*out)[0], length);
  out->resize(size_t(length - 1));
  return true;
}

bool narrow(const wchar_t* text, std::string* out) {
  out->clear();
  if (!*text) return true;
  BOOL lossy = FALSE;
  // WC_NO_BEST_FIT_CHARS keeps Windows from swapping in a similar-looking character, which would
  // name another file; a character with no exact equivalent sets `lossy` instead.
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) {
    errno = ENOENT;
    return false;
  }
  out->resize(size_t(length));
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, &(*out)[0], length, nullptr, nullptr);
  out->resize(size_t(length - 1));
  return true;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the root of a Windows path: "X:\", "X:", "\" or nothing.
size_t root_length(const std::wstring& path) {
  size_t n = 0;
  if (path.size() >= 2 && path[1] == L':') n = 2;
  if (n < path.size() && path[n] == L'\\') ++n;
  return n;
}

}  // namespace

// The order of steps matters: drive mapping on the program's bytes, then UTF-16, then separators
// and wildcards, then trimming, and the long form last.
int windows_path(const char* path, std::wstring* out) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  std::string joined;
  if (is_letter(path[0]) && path[1] == ':') {
    char variable[] = "KELPIE_DRIVE_X";
    // The array holds 14 characters and a null, so index 15 - 2 = 13 is the final X: "c:\BBS"
    // looks up KELPIE_DRIVE_C.
    variable[sizeof variable - 2] = upper_ascii(path[0]);
    const char* mapped = std::getenv(variable);
    // An unset or empty variable leaves the drive letter to Windows.
    if (mapped && *mapped) {
      // "C:\BBS" and "C:BBS" are both BBS in the mapped directory.
      joined = mapped;
      const char* rest = path + 2;
      while (*rest == '\\' || *rest == '/') ++rest;
      if (*rest) {
        // With C mapped to "D:\dos", "C:\BBS" becomes "D:\dos\BBS", and "C:\" alone becomes
        // "D:\dos".
        if (joined.back() != '\\' && joined.back() != '/') joined += '\\';
        joined += rest;
      }
    } else {
      joined = path;
    }
  } else {
    joined = path;
  }
  if (!widen(joined.c_str(), out)) return -1;
  for (wchar_t& c : *out) {
    if (c == L'/') c = L'\\';
    // No file can have a name with a wildcard, and a name with one would be
    // a pattern to the directory search that finds a name's spelling.
    if (c == L'*' || c == L'?') {
      errno = ENOENT;
      return -1;
    }
  }
  // Measured after the slashes are turned, since root_length() knows only the backslash. Stopping
  // at the root keeps "C:\" whole; "C:" would mean the current directory of that drive.
  size_t root = root_length(*out);
  while (out->size() > root && is_separator(out->back())) out->pop_back();
  if (out->size() >= 32767) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Comes after the wildcard check, which would refuse the "?" of the prefix added here.
  return long_form(out);
}

// Paths under 244 characters (MAX_PATH - 16) and those already prefixed are left alone, so a
// second call changes nothing.
int long_form(std::wstring* path) {
  if (path->size() < kLongPath || path->compare(0, 4, L"\\\\?\\") == 0) return 0;
  // "\\?\" hands the path to the file system as it stands: it is made
  // absolute and plain first ("." and ".." taken away), as Windows would
  // have made it.
  std::wstring full(path->size() + MAX_PATH, L'\0');
  // On success the result is the length without the null; when the buffer is too small it is the
  // size needed with the null. A result at or above the buffer size therefore means try again.
  DWORD length = GetFullPathNameW(path->c_str(), DWORD(full.size()), &full[0], nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameW(path->c_str(), DWORD(full.size()), &full[0], nullptr);
  }
  if (length == 0 || length >= full.size()) return fail();
  full.resize(length);
  // A share replaces its two leading backslashes: "\\server\share" becomes "\\?\UNC\server\share".
  if (full.compare(0, 2, L"\\\\") == 0) {
    *path = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *path = L"\\\\?\\" + full;
  }
  // Checked again because the prefix adds 4 characters, or 6 for a share.
  if (path->size() >= 32767) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

std::wstring shown_path(const std::wstring& path) {
  // The longer prefix is tested first, as it also begins with "\\?\"; the other order would leave
  // "UNC\server\share".
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// Gives 3 for "C:\BBS" and 2 for "C:BBS". A path ending in a separator gives its size, an empty
// last component. '/' is not looked for, so the path must already have backslashes.
size_t last_component(const std::wstring& path) {
  size_t start = path.size();
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L':') --start;
  return start;
}

void lower_ascii(std::wstring* text, size_t from) {
  for (size_t i = from; i < text->size(); ++i)
    if ((*text)[i] >= L'A' && (*text)[i] <= L'Z') (*text)[i] = wchar_t((*text)[i] - L'A' + L'a');
}

bool same_without_case(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = wchar_t(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = wchar_t(y - L'a' + L'A');
    if (x != y) return false;
  }
  return true;
}

bool has_upper_ascii(const wchar_t* text) {
  for (; *text; ++text)
    if (*text >= L'A' && *text <= L'Z') return true;
  return false;
}

namespace {

constexpr int kFirstHandle = 3;
// Slot i stands for small handle i + 3, and INVALID_HANDLE_VALUE marks a free slot. Slots are
// never erased, which would renumber the handles after them.
std::vector<HANDLE> handles;

}  // namespace

int add_handle(HANDLE handle) {
  // The lowest free slot is reused, so a number kept after remove_handle() may later name a
  // different file.
  for (size_t i = 0; i < handles.size(); ++i) {
    if (handles[i] == INVALID_HANDLE_VALUE) {
      handles[i] = handle;
      return int(i) + kFirstHandle;
    }
  }
  // On this failure `handle` is neither stored nor closed; it stays with the caller.
  if (handles.size() >= 4096) {
    errno = EMFILE;
    return -1;
  }
  handles.push_back(handle);
  return int(handles.size() - 1) + kFirstHandle;
}

HANDLE handle_of(int handle) {
  size_t i = size_t(handle - kFirstHandle);
  // A number below 3 wraps to a huge index in the line above, so the range tests must come before
  // handles[i] is read.
  if (handle < kFirstHandle || i >= handles.size() || handles[i] == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return INVALID_HANDLE_VALUE;
  }
  return handles[i];
}

// Only frees the slot; the Windows handle has to be closed separately. Unknown numbers are
// ignored.
void remove_handle(int handle) {
  size_t i = size_t(handle - kFirstHandle);
  if (handle >= kFirstHandle && i < handles.size()) handles[i] = INVALID_HANDLE_VALUE;
}

void drop_all_handles() {
  for (HANDLE& handle : handles) {
    // Calls CloseHandle directly, so the close row of the fault table has no part in it.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
}

const Recording* recording = nullptr;

int flush(HostCall row, HANDLE handle, int kind) {
  // The recorder makes the flush through `row` itself, so flushing here as well would do it twice.
  if (recording) return recording->flush(row, handle, kind);
  return call(row, [&] { return FlushFileBuffers(handle); });
}

HANDLE create_file(HostCall row, const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) {
  // Stays invalid unless CreateFileW itself opens something, so the result of host::through need
  // not be looked at.
  HANDLE handle = INVALID_HANDLE_VALUE;
  host::through(row, [&] {
    handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return handle == INVALID_HANDLE_VALUE ? fail() : 0;
  });
  return handle;
}

int close_handle(HANDLE handle) {
  if (host::strikes(HostCall::close)) {
    // A simulated failure still closes the real handle, so none leaks. errno is set after that, so
    // the close cannot disturb it.
    CloseHandle(handle);
    if (host::strike.end == host::kEndAfter) host::end_at_fault();
    errno = host::strike.error;
    return -1;
  }
  return CloseHandle(handle) ? 0 : fail();
}

DWORD attributes_of(const std::wstring& path) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  host::through(HostCall::stat, [&] {
    attributes = GetFileAttributesW(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? fail() : 0;
  });
  return attributes;
}

// The path must hold no wildcard, or the search would give the first match; windows_path() refuses
// them. Only the entry's own name is returned, without its directory, and `name` is untouched on
// failure.
int name_on_disk(const std::wstring& path, std::wstring* name) {
  WIN32_FIND_DATAW data;
  return host::through(HostCall::lstat, [&] {
    HANDLE found = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (found == INVALID_HANDLE_VALUE) return fail();
    FindClose(found);
    *name = data.cFileName;
    return 0;
  });
}

}  // namespace winhost
