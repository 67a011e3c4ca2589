// Test-only: the power-cut model of the fault seam. Once recording starts,
// every write, creation, rename, link, unlink and sync that the layer makes
// is noted, together with what the disk held before the run; a cut of the
// power then puts the files in a state that the disk could hold after it,
// and the process ends.
//
// What a cut keeps: a file's data up to its last fsync or fdatasync, a
// directory's names up to its last fsync, everything up to a syncfs. Of
// the rest, each page (4 KiB of a file, as the page cache writes it back)
// of each write is kept or dropped on its own, and each directory keeps its
// later changes as a prefix in the order they were made, as ext4 does: its
// names reach the disk through its journal, in order, while data goes out
// page by page in any order. What the disk held when recording started
// counts as synced.
//
// Files are told apart by inode, as the disk does. So that an inode the cut
// gives back a name keeps its identity (the journal records it), every file
// the model meets is linked under the stash directory first, as its inode
// number; the names a cut keeps are linked back from there, and the stash is
// emptied at the end. The stash must be on the same file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/host_calls.h"

namespace host {

namespace {

constexpr long kPage = 4096;

struct DataChange {
  long offset = 0;
  std::string bytes;     // within one page
  bool truncate = false;  // to length 0, by an open that empties the file
};

struct FileModel {
  int order = 0;       // when the model met it: the cut's choices go in this order
  std::string before;  // the bytes when the model first met the file
  std::vector<DataChange> changes;
  size_t synced = 0;  // changes[0, synced) are on the disk
};

struct NameChange {
  enum { add, remove, rename } kind;
  std::string name;
  ino_t inode;
  std::string from;  // of a rename, which is one change
};

struct DirectoryModel {
  int order = 0;
  std::string path;  // as the layer named it when the model first met it
  std::map<std::string, ino_t> before;
  std::vector<NameChange> changes;
  size_t synced = 0;
};

struct Recorder {
  std::string stash;
  std::map<ino_t, FileModel> files;
  std::map<ino_t, DirectoryModel> directories;
  std::map<ino_t, bool> stashed;
  std::vector<Recorded> log;
  int cut_after = 0;  // 0: no cut armed
  uint64_t seed = 0;
};
Recorder* recorder;

std::string stash_path(ino_t inode) { return recorder->stash + "/" + std::to_string(uint64_t(inode)); }

[[noreturn]] void model_failed(const char* what, const std::string& path) {
  std::fprintf(stderr, "power cut model: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  _exit(125);
}

// The directory part of a host path, and its last component.
std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
std::string last_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool read_whole(const std::string& path, std::string* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, size_t(n));
  ::close(fd);
  return n == 0;
}

// The file the model meets under `path` (or open as `fd`) is linked into
// the stash, once.
void stash(ino_t inode, const char* path, int fd = -1) {
  if (recorder->stashed[inode]) return;
  std::string from = path ? path : "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, stash_path(inode).c_str(), AT_SYMLINK_FOLLOW) != 0)
    model_failed("cannot stash", from);
  recorder->stashed[inode] = true;
}

// The model of a file, its bytes read when it is first met; a file that a
// change creates starts empty.
FileModel& file_model(ino_t inode, bool created = false) {
  auto found = recorder->files.find(inode);
  if (found != recorder->files.end()) return found->second;
  FileModel& model = recorder->files[inode];
  model.order = int(recorder->files.size());
  if (!created && !read_whole(stash_path(inode), &model.before)) model_failed("cannot read", stash_path(inode));
  return model;
}

DirectoryModel& directory_model(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) model_failed("cannot look at", path);
  auto found = recorder->directories.find(st.st_ino);
  if (found != recorder->directories.end()) return found->second;
  DirectoryModel& model = recorder->directories[st.st_ino];
  model.order = int(recorder->directories.size());
  model.path = path;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) model_failed("cannot read", path);
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    model.before[entry->d_name] = entry->d_ino;
  }
  ::closedir(dir);
  return model;
}

// A change or sync made: noted, and the power goes when it is the armed one.
void made(Recorded kind) {
  recorder->log.push_back(kind);
  if (recorder->cut_after > 0 && int(recorder->log.size()) == recorder->cut_after) cut_power(recorder->seed);
}

void add_name(const std::string& path, ino_t inode) {
  directory_model(parent_of(path)).changes.push_back({NameChange::add, last_of(path), inode, ""});
}
void remove_name(const std::string& path, ino_t inode) {
  directory_model(parent_of(path)).changes.push_back({NameChange::remove, last_of(path), inode, ""});
}

bool inode_of(const char* path, ino_t* inode) {
  struct stat st;
  if (::lstat(path, &st) != 0) return false;
  *inode = st.st_ino;
  return true;
}

// The names of a directory after its first `count` changes.
std::map<std::string, ino_t> names_after(const DirectoryModel& d, size_t count) {
  std::map<std::string, ino_t> names = d.before;
  for (size_t i = 0; i < count; ++i) {
    const NameChange& c = d.changes[i];
    if (c.kind == NameChange::remove) {
      names.erase(c.name);
    } else {
      if (c.kind == NameChange::rename) names.erase(c.from);
      names[c.name] = c.inode;
    }
  }
  return names;
}

void apply(std::string* bytes, const DataChange& c) {
  if (c.truncate) {
    bytes->clear();
    return;
  }
  size_t end = size_t(c.offset) + c.bytes.size();
  if (bytes->size() < end) bytes->resize(end, '\0');
  std::copy(c.bytes.begin(), c.bytes.end(), bytes->begin() + c.offset);
}

uint64_t next_random(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int recorded_open(const char* path, int flags, mode_t mode) {
  ino_t inode = 0;
  const bool existed = inode_of(path, &inode);
  if (existed && (flags & O_TRUNC)) {
    stash(inode, path);
    file_model(inode);
  }
  if (!existed) directory_model(parent_of(path));  // its names before the new one
  int fd = through(HostCall::create, [&] { return ::open(path, flags, mode); });
  if (fd < 0) return fd;
  int error = errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) model_failed("cannot look at", path);
  if (!existed) {
    add_name(path, st.st_ino);
    stash(st.st_ino, nullptr, fd);
    file_model(st.st_ino, true);
    made(Recorded::create);
  } else if ((flags & O_TRUNC) && S_ISREG(st.st_mode)) {
    file_model(st.st_ino).changes.push_back({0, "", true});
    made(Recorded::write);
  }
  errno = error;
  return fd;
}

long before_write(int fd, long at) {
  int error = errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    stash(st.st_ino, nullptr, fd);
    file_model(st.st_ino);
  }
  if (at < 0) at = long(::lseek(fd, 0, SEEK_CUR));
  errno = error;
  return at;
}

void after_write(int fd, long at, const void* bytes, long moved) {
  if (moved <= 0 || at < 0) return;
  int error = errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  FileModel& model = file_model(st.st_ino);
  const char* p = static_cast<const char*>(bytes);
  for (long done = 0; done < moved;) {
    long offset = at + done;
    long piece = std::min(moved - done, kPage - offset % kPage);
    model.changes.push_back({offset, std::string(p + done, size_t(piece)), false});
    done += piece;
  }
  errno = error;
  made(Recorded::write);
}

int recorded_fsync(int fd) {
  int result = through(HostCall::sync, [&] { return ::fsync(fd); });
  if (result != 0) return result;
  struct stat st;
  if (::fstat(fd, &st) != 0) return result;
  if (S_ISDIR(st.st_mode)) {
    auto found = recorder->directories.find(st.st_ino);
    if (found != recorder->directories.end()) found->second.synced = found->second.changes.size();
    made(Recorded::sync_directory);
  } else {
    auto found = recorder->files.find(st.st_ino);
    if (found != recorder->files.end()) found->second.synced = found->second.changes.size();
    made(Recorded::sync_file);
  }
  return result;
}

int recorded_fdatasync(int fd) {
  int result = through(HostCall::sync_data, [&] { return ::fdatasync(fd); });
  if (result != 0) return result;
  struct stat st;
  if (::fstat(fd, &st) != 0) return result;
  auto found = recorder->files.find(st.st_ino);
  if (found != recorder->files.end()) found->second.synced = found->second.changes.size();
  made(Recorded::sync_data);
  return result;
}

int recorded_syncfs(int fd) {
  int result = through(HostCall::sync_file_system, [&] { return ::syncfs(fd); });
  if (result != 0) return result;
  for (auto& [inode, file] : recorder->files) file.synced = file.changes.size();
  for (auto& [inode, directory] : recorder->directories) directory.synced = directory.changes.size();
  made(Recorded::sync_file_system);
  return result;
}

int recorded_unlink(HostCall row, const char* path) {
  ino_t inode = 0;
  if (inode_of(path, &inode)) {
    stash(inode, path);
    directory_model(parent_of(path));
  }
  int result = through(row, [&] { return ::unlink(path); });
  if (result != 0) return result;
  remove_name(path, inode);
  made(Recorded::remove);
  return result;
}

int recorded_renameat2(const char* from, const char* to) {
  ino_t inode = 0;
  if (inode_of(from, &inode)) {
    stash(inode, from);
    directory_model(parent_of(from));
    directory_model(parent_of(to));
  }
  int result =
      through(HostCall::rename, [&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
  if (result != 0) return result;
  // Within one directory a rename is one change, kept or dropped whole. One
  // between directories (which the layer never makes) is two.
  DirectoryModel& d = directory_model(parent_of(from));
  if (&d == &directory_model(parent_of(to))) {
    d.changes.push_back({NameChange::rename, last_of(to), inode, last_of(from)});
  } else {
    add_name(to, inode);
    remove_name(from, inode);
  }
  made(Recorded::rename);
  return result;
}

int recorded_link(const char* from, const char* to) {
  ino_t inode = 0;
  if (inode_of(from, &inode)) {
    stash(inode, from);
    directory_model(parent_of(to));
  }
  int result = through(HostCall::link, [&] { return ::link(from, to); });
  if (result != 0) return result;
  add_name(to, inode);
  made(Recorded::link);
  return result;
}

const RecordingHooks hooks = {recorded_open,      recorded_fsync,     recorded_syncfs, recorded_fdatasync,
                              recorded_unlink,    recorded_renameat2, recorded_link,   before_write,
                              after_write};

}  // namespace
}  // namespace host

void record_for_power_cut(const char* stash_directory) {
  delete host::recorder;
  host::recorder = new host::Recorder;
  host::recorder->stash = stash_directory;
  host::recording = &host::hooks;
}

void arm_power_cut(int after_change, uint64_t seed) {
  if (!host::recorder) return;
  host::recorder->cut_after = after_change;
  host::recorder->seed = seed;
}

int recorded_changes() { return host::recorder ? int(host::recorder->log.size()) : 0; }

Recorded recorded_change(int nth) { return host::recorder->log.at(size_t(nth - 1)); }

void cut_power(uint64_t seed) {
  using namespace host;
  if (!recorder) _exit(kFaultExitCode);
  recording = nullptr;
  uint64_t random = seed;
  // The names each directory holds after the cut, and now.
  struct Names {
    const DirectoryModel* directory;
    std::map<std::string, ino_t> now, after;
  };
  std::vector<const DirectoryModel*> directories;
  for (const auto& [inode, d] : recorder->directories) directories.push_back(&d);
  std::sort(directories.begin(), directories.end(), [](auto a, auto b) { return a->order < b->order; });
  std::vector<Names> all;
  for (const DirectoryModel* d : directories) {
    size_t kept = d->synced;
    size_t later = d->changes.size() - d->synced;
    if (seed != 0 && later > 0) kept += size_t(next_random(&random) % (later + 1));
    all.push_back({d, names_after(*d, d->changes.size()), names_after(*d, kept)});
  }
  for (const Names& n : all) {
    for (const auto& [name, inode] : n.now) {
      auto after = n.after.find(name);
      if (after != n.after.end() && after->second == inode) continue;
      std::string path = n.directory->path + "/" + name;
      if (::unlink(path.c_str()) != 0) model_failed("cannot unlink", path);
    }
  }
  for (const Names& n : all) {
    for (const auto& [name, inode] : n.after) {
      auto now = n.now.find(name);
      if (now != n.now.end() && now->second == inode) continue;
      std::string path = n.directory->path + "/" + name;
      if (::link(stash_path(inode).c_str(), path.c_str()) != 0) model_failed("cannot give back", path);
    }
  }
  // Each file's bytes: the synced changes, and of the later ones those the
  // seed keeps.
  std::vector<std::pair<int, ino_t>> files;
  for (const auto& [inode, file] : recorder->files) files.push_back({file.order, inode});
  std::sort(files.begin(), files.end());
  for (const auto& [order, inode] : files) {
    const FileModel& file = recorder->files.at(inode);
    std::string now = file.before, after = file.before;
    for (size_t i = 0; i < file.changes.size(); ++i) {
      apply(&now, file.changes[i]);
      if (i < file.synced || (seed != 0 && (next_random(&random) & 1))) apply(&after, file.changes[i]);
    }
    if (now == after) continue;
    std::string path = stash_path(inode);
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, after.data(), after.size()) != ssize_t(after.size()) || ::close(fd) != 0)
      model_failed("cannot write", path);
  }
  for (const auto& [inode, stashed] : recorder->stashed)
    if (stashed) ::unlink(stash_path(inode).c_str());
  _exit(kFaultExitCode);
}
