// The host calls of --archive on a POSIX host; see archive_files.h.
#include "platform/archive_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fault.h"
#include "platform/host_calls.h"
#include "platform/host_paths.h"
#include "platform/listing.h"
#include "platform/platform.h"

namespace {

constexpr int kHostPathMax = 4096;

// The host directory part of a host path ("." for a bare name).
std::string parent_of(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

}  // namespace

int make_directory(const char* path) {
  // Any spelling of the name is the name.
  if (name_exists(path)) {
    errno = EEXIST;
    return -1;
  }
  char host[kHostPathMax];
  if (spelled_host_path(path, host, kHostPathMax) != 0) return -1;
  const int made = host::through(HostCall::make_directory, [&] { return ::mkdir(host, 0750); });
  const int error = errno;
  // The parent's kept listing lacks the name: it is read again at its next
  // use, under the name the path gave it and under its absolute one.
  host::listing_stale(parent_of(host).c_str());
  char absolute[kHostPathMax];
  if (host_path_of(path, absolute, kHostPathMax) == 0) host::listing_stale(parent_of(absolute).c_str());
  errno = error;
  return made;
}

int link_file(const char* from, const char* to) {
  if (name_exists(to)) {
    errno = EEXIST;
    return -1;
  }
  char old_host[kHostPathMax], new_host[kHostPathMax];
  if (host_path_of(from, old_host, kHostPathMax) != 0 || spelled_host_path(to, new_host, kHostPathMax) != 0)
    return -1;
  if (host::link(old_host, new_host) != 0) return -1;
  const std::string parent = parent_of(new_host);
  if (host::Listing* listing = host::kept_listing(parent.c_str()))
    host::listing_added(listing, new_host + parent.size() + (parent == "/" ? 0 : 1), DT_REG);
  return 0;
}

int file_system_space(const char* path, FileSystemSpace* space) {
  char host[kHostPathMax];
  if (host_path_of(path, host, kHostPathMax) != 0) return -1;
  struct stat st;
  if (host::stat(host, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  struct statvfs fs;
  if (host::through(HostCall::file_system_space, [&] { return ::statvfs(host, &fs); }) != 0) return -1;
  space->device = uint64_t(st.st_dev);
  space->available = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
  space->block = fs.f_frsize > 0 ? uint64_t(fs.f_frsize) : 4096;
  return 0;
}
