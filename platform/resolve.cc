// Host paths walked by descriptor, one component at a time, every symbolic
// link on the way checked for its owner through the descriptor it is read
// through (see resolve.h).
#include "platform/resolve.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/host_calls.h"
#include "platform/platform.h"

namespace host {

namespace {

// The latest refusal of this thread, for the reason the run gives.
struct Refusal {
  std::string walked;  // the program's name of the file walked to
  std::string link;    // the host path of the link refused; empty for none
  unsigned owner = 0;
};
thread_local Refusal refusal;

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_at(HostCall row, int dir, const char* name, int flags) {
  return through(row, [&] { return ::openat(dir, name, flags, 0666); });
}

void close_quietly(int fd) {
  if (fd < 0) return;
  int error = errno;
  host::close_path(fd);
  errno = error;
}

// The components still to walk, the next one last.
using Pending = std::vector<std::string>;

void push_components(Pending* pending, const char* path) {
  std::vector<std::string> pieces;
  for (const char* p = path; *p;) {
    while (*p == '/') ++p;
    const char* end = p;
    while (*end && *end != '/') ++end;
    if (end > p && !(end - p == 1 && *p == '.')) pieces.emplace_back(p, size_t(end - p));
    p = end;
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) pending->push_back(*it);
}

void append_component(std::string* path, const std::string& name) {
  if (name == "..") {
    size_t slash = path->rfind('/');
    const bool at_root = *path == "/";
    const bool only_up = path->size() >= 2 && path->compare(path->size() - 2, 2, "..") == 0;
    if (at_root) return;
    if (slash != std::string::npos && !only_up) {
      path->erase(slash == 0 ? 1 : slash);
      return;
    }
  }
  if (path->back() != '/') *path += '/';
  *path += name;
}

// Where a walk stands.
struct Walk {
  int dir = -1;
  std::string path;  // of `dir`
  Pending pending;
  int links = 0;
  ~Walk() { close_quietly(dir); }

  bool start_at(const char* from) {
    int fd = open_at(HostCall::open_directory, AT_FDCWD, from, kDirectoryFlags);
    if (fd < 0) return false;
    close_quietly(dir);
    dir = fd;
    path = from;
    return true;
  }
  void enter(int fd, const std::string& name) {
    close_quietly(dir);
    dir = fd;
    append_component(&path, name);
  }
  // The link `name`, open itself as `link` (its fstat in `st`), followed:
  // false with errno when it may not be.
  bool follow(int link, const struct stat& st, const std::string& name) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
      refusal.link = path;
      append_component(&refusal.link, name);
      refusal.owner = unsigned(st.st_uid);
      errno = ELOOP;
      return false;
    }
    if (++links > kMostLinks) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t length;
    for (;;) {
      length = through(HostCall::lstat, [&] { return ::readlinkat(link, "", target.data(), target.size()); });
      if (length < 0) return false;
      if (size_t(length) < target.size()) break;
      target.resize(target.size() * 2);  // the link grew since its fstat
    }
    target[size_t(length)] = '\0';
    if (length == 0) {
      errno = ENOENT;
      return false;
    }
    if (target[0] == '/' && !start_at("/")) return false;
    push_components(&pending, target.data());
    return true;
  }
  // `name` in `dir` looked at as a link: 1 when it was one and is followed,
  // 0 when it is none (any more), -1 with errno.
  int follow_if_link(const std::string& name) {
    int link = open_at(HostCall::lstat, dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return -1;
    struct stat st;
    int result = host::fstat(link, &st) != 0 ? -1 : !S_ISLNK(st.st_mode) ? 0 : follow(link, st, name) ? 1 : -1;
    close_quietly(link);
    return result;
  }
  // A name that changed between two looks is looked at again, counted as
  // a link so that a name swapped without end cannot hold the walk.
  bool look_again(const std::string& name) {
    if (++links > kMostLinks) {
      errno = ELOOP;
      return false;
    }
    pending.push_back(name);
    return true;
  }
};

}  // namespace

Walked::~Walked() {
  if (fd >= 0 && looked_only) {
    close_quietly(fd);
  } else if (fd >= 0) {
    int error = errno;
    host::close(fd);
    errno = error;
  }
  close_quietly(dir);
}

void note_walk_of(const char* path) {
  refusal.walked = path ? path : "";
  refusal.link.clear();
}

int walk_host_path(const char* host_path, int flags, bool may_be_missing, Walked* out) {
  refusal.link.clear();
  Walk walk;
  if (!host_path || !*host_path) {
    errno = ENOENT;
    return -1;
  }
  if (!walk.start_at(host_path[0] == '/' ? "/" : ".")) return -1;
  push_components(&walk.pending, host_path);
  bool through_link = false;
  std::string name;
  // The last component reached: `fd` open on it, or -1 where it may be missing.
  auto arrive = [&](int fd) {
    out->fd = fd;
    out->looked_only = fd >= 0 && (flags & O_PATH) != 0;
    out->dir = walk.dir;
    walk.dir = -1;
    out->name = name;
    out->path = walk.path;
    append_component(&out->path, name);
    out->through_link = through_link;
    return 0;
  };
  for (;;) {
    name = ".";
    if (!walk.pending.empty()) {
      name = walk.pending.back();
      walk.pending.pop_back();
    }
    if (!walk.pending.empty()) {
      // A directory on the way.
      int fd = open_at(HostCall::open_directory, walk.dir, name.c_str(), kDirectoryFlags);
      if (fd >= 0) {
        walk.enter(fd, name);
        continue;
      }
      if (errno != ENOTDIR && errno != ELOOP) return -1;
      int got = walk.follow_if_link(name);
      if (got < 0) return -1;
      if (got == 0) {
        struct stat st;
        // Made a directory since the first look, or no directory at all.
        if (host::fstatat(walk.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          if (!walk.look_again(name)) return -1;
          continue;
        }
        errno = ENOTDIR;
        return -1;
      }
      continue;
    }
    // The last entry.
    // An O_PATH open only looks at the name.
    const HostCall row = (flags & O_PATH) ? HostCall::lstat : (flags & O_CREAT) ? HostCall::create : HostCall::open;
    int fd = open_at(row, walk.dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (flags & O_PATH)) {
      // O_PATH opens a link itself: it is followed from its own descriptor.
      struct stat st;
      if (host::fstat(fd, &st) != 0) {
        close_quietly(fd);
        return -1;
      }
      if (S_ISLNK(st.st_mode)) {
        bool followed = walk.follow(fd, st, name);
        close_quietly(fd);
        if (!followed) return -1;
        through_link = true;
        continue;
      }
    }
    if (fd >= 0) return arrive(fd);
    if (errno == ELOOP) {
      int got = walk.follow_if_link(name);
      if (got < 0) return -1;
      if (got == 0 && !walk.look_again(name)) return -1;
      through_link = through_link || got == 1;
      continue;
    }
    // A name a dangling link leads to, or one not made yet.
    if (errno == ENOENT && may_be_missing) return arrive(-1);
    return -1;
  }
}

}  // namespace host

namespace {

// Where each system file was found, through its links, the first time this
// thread walked to it: the same file for the rest of the run, however its
// links change meanwhile. The check before renumbering, the reading for the
// journal and the update all reach the file that the check passed; one
// swapped for another user's link after the check is never seen. The path
// kept holds no link when it is kept, and is walked by the same rule.
struct WalkedFile {
  std::string path;
  bool through_link;  // a link was followed at the last name
};
thread_local std::map<std::string, WalkedFile> walked_files;

}  // namespace

int walk_system_file(const char* path, int flags, bool may_be_missing, host::Walked* walked) {
  host::note_walk_of(path);
  auto kept = walked_files.find(path);
  if (kept != walked_files.end()) {
    if (host::walk_host_path(kept->second.path.c_str(), flags, false, walked) == 0) {
      walked->through_link = kept->second.through_link;
      return 0;
    }
    // Gone from there since (or refused there now): found again. Any other
    // failure is the host's answer.
    if (!(errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) && errno != ELOOP) return -1;
    walked_files.erase(kept);
    host::note_walk_of(path);
  }
  if (walk_dos_path(path, flags, may_be_missing, walked) != 0) return -1;
  if (walked->fd >= 0) walked_files[path] = {walked->path, walked->through_link};
  return 0;
}

int open_linked_file(const char* path, OpenMode mode) {
  if (mode == OpenMode::create || mode == OpenMode::create_write_only) return create_file_like(path, mode, nullptr);
  host::Walked walked;
  const int flags = (mode == OpenMode::read ? O_RDONLY : O_RDWR) | O_NOCTTY | O_NONBLOCK;
  if (walk_system_file(path, flags, false, &walked) != 0) return -1;
  struct stat st;
  if (host::fstat(walked.fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // O_NONBLOCK stays: it does nothing to an ordinary file.
  const int fd = walked.fd;
  walked.fd = -1;
  return fd;
}

int linked_file_path(const char* path, char* out, int capacity, bool* through_link) {
  host::Walked walked;
  if (capacity <= 0 || walk_system_file(path, O_PATH, true, &walked) != 0) return -1;
  if (walked.fd >= 0) {
    struct stat st;
    if (host::fstat(walked.fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
      errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      return -1;
    }
  }
  *through_link = walked.through_link;
  const char* host = walked.path.c_str();
  char cwd[4096];
  int length;
  if (host[0] == '.' && (host[1] == '\0' || host[1] == '/')) {
    if (!host::getcwd(cwd, sizeof cwd)) return -1;
    length = std::snprintf(out, size_t(capacity), "%s%s", cwd, host + 1);
  } else {
    length = std::snprintf(out, size_t(capacity), "%s", host);
  }
  if (length >= capacity) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}


bool refused_link_of(const char* path, RefusedLink* out) {
  const host::Refusal& r = host::refusal;
  if (!path || r.link.empty() || r.walked != path) return false;
  char cwd[4096];
  const char* link = r.link.c_str();
  if (link[0] == '.' && link[1] == '/' && host::getcwd(cwd, sizeof cwd)) {
    std::snprintf(out->link, sizeof out->link, "%s%s", cwd, link + 1);
  } else {
    std::snprintf(out->link, sizeof out->link, "%s", link);
  }
  out->owner = r.owner;
  out->owner_name[0] = '\0';
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid_t(r.owner), &entry, buffer, sizeof buffer, &found) == 0 && found)
    std::snprintf(out->owner_name, sizeof out->owner_name, "%s", found->pw_name);
  return true;
}
