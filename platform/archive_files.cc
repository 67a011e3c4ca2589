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
  char old_host[kHostPathMax], new_host[kHostPathMax];
  if (spelled_host_path(to, new_host, kHostPathMax) != 0) return -1;
  // The new name must be free in every letter case: its directory's
  // listing says so, checked for changes by others before the first change
  // the layer makes there, as a creation is.
  const std::string parent = parent_of(new_host);
  const char* name = new_host + parent.size() + (parent == "/" ? 0 : 1);
  host::Listing* listing = host::listing_of(parent.c_str());
  if (!listing || !host::before_change(listing, host::Change::create)) return -1;
  char found[256];
  host::EntryType type;
  if (host::listing_find(listing, name, found, &type)) {
    errno = EEXIST;
    return -1;
  }
  // The file was found before (the scan): its name as the listing spells it,
  // else as the host finds it.
  if (spelled_host_path(from, old_host, kHostPathMax) != 0) return -1;
  if (host::link(old_host, new_host) != 0) {
    if (errno != ENOENT || host_path_of(from, old_host, kHostPathMax) != 0 || host::link(old_host, new_host) != 0)
      return -1;
  }
  host::listing_added(listing, name, DT_REG);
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
