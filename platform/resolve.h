// Inside the host layer only: a host path walked one component at a time
// from a directory descriptor, so that what is checked of a symbolic link and
// what is followed of it are the same link, and nothing can be swapped in
// between. The system's own files are opened and checked this way.
#pragma once

#include <string>

namespace host {

// More links than this on one walk, a loop among them, is refused (ELOOP).
constexpr int kMostLinks = 40;

// The end of a walk: the directory that holds the last entry, open by
// descriptor, and that entry's name in it (never a symbolic link), with the
// host path they make. `fd` is the last entry opened, or -1 when it is
// missing (and the walk allowed that).
struct Walked {
  int fd = -1;
  int dir = -1;
  std::string name;
  std::string path;
  bool through_link = false;  // a link was followed at the last component
  bool looked_only = false;   // `fd` is O_PATH
  Walked() = default;
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  ~Walked();
};

// Walks `host_path`: each directory opened with O_NOFOLLOW | O_DIRECTORY
// relative to the one before; a symbolic link on the way, a directory's or
// the last entry's, is opened itself (O_PATH | O_NOFOLLOW), and followed only
// when its owner, as that descriptor shows, is the run's user or root: its
// target is read through the same descriptor and walked the same way. The
// last entry is opened with `flags` and O_NOFOLLOW relative to its directory.
// 0, or -1 with errno: ELOOP for a refused link (see refused_link_of), for a
// loop and for more than kMostLinks links. With `may_be_missing`, a last
// entry that is not there ends the walk with 0 and `fd` -1.
int walk_host_path(const char* host_path, int flags, bool may_be_missing, Walked* out);

// Which walk the next refusal belongs to: the program's own name of the
// file, as the caller was given it. Set by the layer's entry points before
// they walk.
void note_walk_of(const char* path);

}  // namespace host

// A path of the program found as any file's name is (either separator,
// drive letters, letter case: host_files.cc), then walked by walk_host_path.
int walk_dos_path(const char* path, int flags, bool may_be_missing, host::Walked* walked);

// A path of the program to one of the system's own files, its name found as
// any file's is (either separator, drive letters, letter case), then walked
// by walk_host_path with `flags`. Every open and every check of a system
// file goes through here, so nothing passes the check and fails the open;
// the file a thread's first walk found is the one its later walks reach,
// while it is there.
int walk_system_file(const char* path, int flags, bool may_be_missing, host::Walked* walked);
