// Kept directory listings for lookups without regard to letter case. An area
// of a few thousand messages in lower-case names would otherwise read its
// directory once per message opened, deleted or renamed.
#include "platform/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ascii.h"
#include "platform/host_calls.h"

namespace {

constexpr size_t kDirMax = 4096;
// The message directory and the directories on the way to it are what a run
// looks names up in; a few slots keep them from pushing each other out.
constexpr int kSlots = 4;
// A directory changed this recently may change again within the same tick
// of its timestamps (two seconds on FAT volumes), where the stamp cannot
// show it; a listing read then serves one lookup only. Changes the layer
// made itself are the exception: a listing read after them, or kept through
// them, stays trusted, because the directory's times then show no change
// later than the layer's own. A change by another process within the same
// tick as one of ours is the one thing missed.
constexpr long kSettleSeconds = 2;

// A directory's identity and change times at one moment.
struct DirStamp {
  bool ok;
  dev_t dev;
  ino_t ino;
  struct timespec mtime;
  struct timespec ctime;
};

struct Listing {
  bool valid = false;
  bool settled = false;  // read when the directory had been still for a while
  char dir[kDirMax] = {};
  DirStamp stamp{};
  unsigned long last_use = 0;
  std::vector<char> names;       // each name with its terminating zero
  std::vector<uint32_t> order;   // offsets into names: folded name, then bytes
};

Listing slots[kSlots];
unsigned long use_clock;

// When the layer last changed a directory, read from the clock right after
// the change: the directory's times cannot be later than that for our own
// change. A few directories are remembered, the oldest forgotten first.
struct OwnChange {
  char dir[kDirMax] = {};
  struct timespec until{};
  unsigned long last_use = 0;
};
OwnChange own_changes[kSlots];

int compare_folded(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(upper_ascii(*a)), y = static_cast<unsigned char>(upper_ascii(*b));
    if (x != y) return x < y ? -1 : 1;
  }
  if (*a == *b) return 0;
  return *a ? 1 : -1;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool not_after(const struct timespec& t, const struct timespec& limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec <= limit.tv_nsec);
}

bool same_stamp(const DirStamp& a, const DirStamp& b) {
  return a.ok && b.ok && a.dev == b.dev && a.ino == b.ino && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime);
}

DirStamp stamp_directory(const char* dir) {
  DirStamp stamp{};
  struct stat st;
  if (host::stat(dir, &st) != 0) return stamp;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return stamp;
  }
  stamp = {true, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
  return stamp;
}

Listing* slot_of(const char* dir) {
  for (Listing& slot : slots)
    if (slot.valid && std::strcmp(slot.dir, dir) == 0) return &slot;
  return nullptr;
}

OwnChange* own_change_of(const char* dir) {
  for (OwnChange& c : own_changes)
    if (c.last_use != 0 && std::strcmp(c.dir, dir) == 0) return &c;
  return nullptr;
}

// True when nothing but the layer's own changes can have changed the
// directory since it was last seen: its times are no later than the end of
// the layer's last change to it.
bool only_own_changes_by_then(const char* dir, const DirStamp& now) {
  const OwnChange* own = own_change_of(dir);
  return own && not_after(now.mtime, own->until) && not_after(now.ctime, own->until);
}

// Orders offsets by folded name, then by the bytes, so the first of a run of
// names equal without case is the first in byte order.
struct ByName {
  const std::vector<char>* names;
  bool operator()(uint32_t a, uint32_t b) const {
    const char* x = names->data() + a;
    const char* y = names->data() + b;
    int folded = compare_folded(x, y);
    return folded != 0 ? folded < 0 : std::strcmp(x, y) < 0;
  }
};

// The first offset whose name is not before `name` without case.
std::vector<uint32_t>::iterator first_not_before(Listing& slot, const char* name) {
  return std::lower_bound(slot.order.begin(), slot.order.end(), name, [&slot](uint32_t offset, const char* key) {
    return compare_folded(slot.names.data() + offset, key) < 0;
  });
}

bool recent(const struct timespec& t, const struct timespec& now) {
  return t.tv_sec >= now.tv_sec - kSettleSeconds;
}

bool read_listing(Listing& slot, const char* dir, const DirStamp& stamp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  slot.valid = false;
  slot.names.clear();
  slot.order.clear();
  DIR* d = host::opendir(HostCall::open_directory, dir);
  if (!d) return false;
  while (dirent* e = host::readdir(HostCall::list_read, d)) {
    size_t length = std::strlen(e->d_name);
    slot.order.push_back(uint32_t(slot.names.size()));
    slot.names.insert(slot.names.end(), e->d_name, e->d_name + length + 1);
  }
  int error = errno;
  host::closedir(d);
  if (error != 0) {
    errno = error;
    return false;
  }
  std::sort(slot.order.begin(), slot.order.end(), ByName{&slot.names});
  std::strcpy(slot.dir, dir);
  slot.stamp = stamp;
  slot.settled = (!recent(stamp.mtime, now) && !recent(stamp.ctime, now)) || only_own_changes_by_then(dir, stamp);
  slot.valid = true;
  return true;
}

// Whether a kept listing still describes the directory stamped `now`; one
// that the layer's own changes have moved on is restamped.
bool still_current(Listing& slot, const DirStamp& now) {
  if (same_stamp(slot.stamp, now)) return slot.settled;
  if (slot.stamp.ok && now.ok && slot.stamp.dev == now.dev && slot.stamp.ino == now.ino &&
      only_own_changes_by_then(slot.dir, now) && slot.settled) {
    slot.stamp = now;
    return true;
  }
  return false;
}

}  // namespace

int listing_lookup(const char* dir, const char* name, char* found) {
  if (std::strlen(dir) >= kDirMax) {
    errno = ENAMETOOLONG;
    return -1;
  }
  DirStamp now = stamp_directory(dir);
  if (!now.ok) return -1;
  Listing* slot = slot_of(dir);
  if (!slot || !still_current(*slot, now)) {
    if (!slot) {
      slot = &slots[0];
      for (Listing& s : slots)
        if (!s.valid || s.last_use < slot->last_use) slot = &s;
    }
    // Stamped before reading: a change while it is read shows up next time.
    if (!read_listing(*slot, dir, now)) return -1;
  }
  slot->last_use = ++use_clock;
  auto it = first_not_before(*slot, name);
  if (it == slot->order.end() || compare_folded(slot->names.data() + *it, name) != 0) return 0;
  std::strcpy(found, slot->names.data() + *it);
  return 1;
}

bool listing_kept(const char* dir) { return slot_of(dir) != nullptr; }

void listing_validate(const char* dir) {
  Listing* slot = slot_of(dir);
  if (slot && !still_current(*slot, stamp_directory(dir))) slot->valid = false;
}

void listing_changed(const char* dir, const char* added, const char* removed) {
  if (std::strlen(dir) >= kDirMax) return;
  struct timespec end;
  clock_gettime(CLOCK_REALTIME, &end);
  OwnChange* own = own_change_of(dir);
  if (!own) {
    own = &own_changes[0];
    for (OwnChange& c : own_changes)
      if (c.last_use < own->last_use) own = &c;
    std::strcpy(own->dir, dir);
  }
  own->until = end;
  own->last_use = ++use_clock;

  Listing* slot = slot_of(dir);
  if (!slot) return;
  if (removed) {
    for (auto it = first_not_before(*slot, removed);
         it != slot->order.end() && compare_folded(slot->names.data() + *it, removed) == 0; ++it) {
      if (std::strcmp(slot->names.data() + *it, removed) == 0) {
        slot->order.erase(it);  // its bytes stay in names until the next reading
        break;
      }
    }
  }
  if (added) {
    uint32_t offset = uint32_t(slot->names.size());
    slot->names.insert(slot->names.end(), added, added + std::strlen(added) + 1);
    auto at = std::upper_bound(slot->order.begin(), slot->order.end(), offset, ByName{&slot->names});
    slot->order.insert(at, offset);
  }
}
