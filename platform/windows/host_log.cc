// What the run log needs of a Windows host: the local time, a clock for
// durations and an append in one write.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/windows/win_host.h"
#include "platform/windows/win_links.h"

void local_timestamp(char* out, int capacity) {
  if (capacity <= 0) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  // The offset from UTC: the local time read as if it were UTC, less now.
  std::tm copy = local;
  long long offset = (long long)_mkgmtime(&copy) - (long long)now;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(out, size_t(capacity), "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                offset % 3600 / 60);
}

long long clock_microseconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart / frequency.QuadPart * 1000000 + now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

int append_to_file(const char* path, const void* bytes, long count) {
  std::wstring name;
  if (winhost::follow_links(path, &name, true) != 0 || winhost::long_form(&name) != 0) return -1;
  // The name looked at as itself first: a link put there since the walk is
  // refused. The append is then opened without FILE_FLAG_OPEN_REPARSE_POINT,
  // which under wine costs the append its one piece (two runs at once lose a
  // line), and both handles must be the one file.
  HANDLE itself = winhost::create_file(HostCall::lstat, name, FILE_READ_ATTRIBUTES, winhost::kShareAll, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (itself == INVALID_HANDLE_VALUE) {
    // A directory of that name refuses the open as "access denied".
    DWORD attributes = errno == EACCES ? GetFileAttributesW(name.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION seen;
  const bool looked = GetFileInformationByHandle(itself, &seen) != 0;
  const DWORD look_error = GetLastError();
  winhost::close_handle(itself);
  if (!looked) {
    errno = winhost::errno_of(look_error);
    return -1;
  }
  if (seen.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    errno = ELOOP;
    return -1;
  }
  // Append access only: Windows puts each write at the end as one piece, so
  // lines of runs at the same time never mix.
  HANDLE handle = winhost::create_file(HostCall::create, name, FILE_APPEND_DATA, winhost::kShareAll, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || info.dwVolumeSerialNumber != seen.dwVolumeSerialNumber ||
      info.nFileIndexHigh != seen.nFileIndexHigh || info.nFileIndexLow != seen.nFileIndexLow) {
    // Swapped between the two opens.
    winhost::close_handle(handle);
    errno = ELOOP;
    return -1;
  }
  // The log is text as Windows writes it: each "\n" as "\r\n".
  std::string text;
  for (const char* p = static_cast<const char*>(bytes); p < static_cast<const char*>(bytes) + count; ++p) {
    if (*p == '\n') text += '\r';
    text += *p;
  }
  bytes = text.data();
  count = long(text.size());
  auto write_once = [&](long allowed) {
    DWORD done = 0;
    if (!WriteFile(handle, bytes, DWORD(allowed), &done, nullptr)) return long(winhost::fail());
    return long(done);
  };
  long written = host::strikes(HostCall::write) ? host::struck_transfer(count, write_once) : write_once(count);
  int error = written < 0 ? errno : (written < count ? ENOSPC : 0);
  if (winhost::close_handle(handle) != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  errno = error;
  return -1;
}
