// Inside the host layer only: kept copies of directory listings, so that a
// name not spelled as on disk is found without reading the whole directory
// for every lookup. A copy is used only while the directory's identity and
// change times are those it was read at, and the layer's own renames,
// deletions and creations are applied to it as they are made.
#pragma once

#include <sys/stat.h>

// A directory's identity and change times at one moment.
struct DirStamp {
  bool ok;
  dev_t dev;
  ino_t ino;
  struct timespec mtime;
  struct timespec ctime;
};
DirStamp stamp_directory(const char* dir);

// The name in `dir` that equals `name` without regard to the case of A-Z,
// the first in byte order when several do: 1 and the name, 0 when none.
int listing_find(const char* dir, const char* name, char* found);

// After the layer itself changed `dir`, whose stamp was `before` right before
// the change: the kept copy follows the change when it was current, and is
// dropped otherwise.
void listing_added(const char* dir, const DirStamp& before, const char* name);
void listing_removed(const char* dir, const DirStamp& before, const char* name);
