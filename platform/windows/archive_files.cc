// The host calls of --archive on a Windows host; see archive_files.h.
#include "platform/archive_files.h"

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/windows/win_host.h"

int make_directory(const char* path) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  // Windows keeps the rights of the directory it is made in.
  return winhost::call(HostCall::make_directory, [&] { return CreateDirectoryW(name.c_str(), nullptr); });
}

int link_file(const char* from, const char* to) {
  std::wstring old_name, new_name;
  if (winhost::windows_path(from, &old_name) != 0 || winhost::windows_path(to, &new_name) != 0) return -1;
  // CreateHardLinkW refuses an existing name in any letter case by itself.
  return winhost::call(HostCall::link, [&] { return CreateHardLinkW(new_name.c_str(), old_name.c_str(), nullptr); });
}

int file_system_space(const char* path, FileSystemSpace* space) {
  std::wstring name;
  if (winhost::windows_path(path, &name) != 0) return -1;
  HANDLE dir = winhost::create_file(HostCall::open_directory, name, 0, winhost::kShareAll, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS);
  if (dir == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  int result = winhost::call(HostCall::fstat, [&] { return GetFileInformationByHandle(dir, &info); });
  int error = errno;
  winhost::close_handle(dir);
  errno = error;
  if (result != 0) return -1;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return -1;
  }
  ULARGE_INTEGER available{};
  if (winhost::call(HostCall::file_system_space,
                    [&] { return GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr); }) != 0)
    return -1;
  // The volume's serial number, as file_identity gives it for its files.
  space->device = info.dwVolumeSerialNumber;
  space->available = available.QuadPart;
  space->block = 4096;
  return 0;
}
