// Kept directory listings for lookups without regard to letter case. An area
// of a few thousand messages in lower-case names would otherwise read its
// directory once per message opened, deleted or renamed.
#include "platform/listing.h"

#include <dirent.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kDirMax = 4096;
// The message directory and the directories on the way to it are what a run
// looks names up in; a few slots keep them from pushing each other out.
constexpr int kSlots = 4;
// A directory changed this recently may change again within the same tick
// of its timestamps (two seconds on FAT volumes), where the stamp cannot
// show it; a listing read then serves one lookup only. The layer's own
// changes, applied to a listing, leave it trusted: a change by another
// process within the same tick as one of ours is the one thing missed.
constexpr long kSettleSeconds = 2;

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

char fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int compare_folded(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(fold(*a)), y = static_cast<unsigned char>(fold(*b));
    if (x != y) return x < y ? -1 : 1;
  }
  if (*a == *b) return 0;
  return *a ? 1 : -1;
}

bool same_stamp(const DirStamp& a, const DirStamp& b) {
  return a.ok && b.ok && a.dev == b.dev && a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.ctime.tv_nsec == b.ctime.tv_nsec;
}

Listing* slot_of(const char* dir) {
  for (Listing& slot : slots)
    if (slot.valid && std::strcmp(slot.dir, dir) == 0) return &slot;
  return nullptr;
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
  DIR* d = opendir(dir);
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    size_t length = std::strlen(e->d_name);
    slot.order.push_back(uint32_t(slot.names.size()));
    slot.names.insert(slot.names.end(), e->d_name, e->d_name + length + 1);
  }
  closedir(d);
  std::sort(slot.order.begin(), slot.order.end(), ByName{&slot.names});
  std::strcpy(slot.dir, dir);
  slot.stamp = stamp;
  slot.settled = !recent(stamp.mtime, now) && !recent(stamp.ctime, now);
  slot.valid = true;
  return true;
}

// The slot for `dir` if the change just made started from what it holds.
Listing* current_slot(const char* dir, const DirStamp& before) {
  Listing* slot = slot_of(dir);
  if (!slot) return nullptr;
  if (!same_stamp(slot->stamp, before)) {
    slot->valid = false;
    return nullptr;
  }
  return slot;
}

void restamp(Listing* slot) {
  slot->stamp = stamp_directory(slot->dir);
  slot->settled = true;
  if (!slot->stamp.ok) slot->valid = false;
}

}  // namespace

DirStamp stamp_directory(const char* dir) {
  DirStamp stamp{};
  struct stat st;
  if (stat(dir, &st) != 0) return stamp;
  stamp = {true, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
  return stamp;
}

int listing_find(const char* dir, const char* name, char* found) {
  if (std::strlen(dir) >= kDirMax) return 0;
  DirStamp now = stamp_directory(dir);
  if (!now.ok) return 0;
  Listing* slot = slot_of(dir);
  if (!slot || !slot->settled || !same_stamp(slot->stamp, now)) {
    if (!slot) {
      slot = &slots[0];
      for (Listing& s : slots)
        if (!s.valid || s.last_use < slot->last_use) slot = &s;
    }
    // Stamped before reading: a change while it is read shows up next time.
    if (!read_listing(*slot, dir, now)) return 0;
  }
  slot->last_use = ++use_clock;
  auto it = first_not_before(*slot, name);
  if (it == slot->order.end() || compare_folded(slot->names.data() + *it, name) != 0) return 0;
  std::strcpy(found, slot->names.data() + *it);
  return 1;
}

void listing_added(const char* dir, const DirStamp& before, const char* name) {
  Listing* slot = current_slot(dir, before);
  if (!slot) return;
  uint32_t offset = uint32_t(slot->names.size());
  slot->names.insert(slot->names.end(), name, name + std::strlen(name) + 1);
  auto at = std::upper_bound(slot->order.begin(), slot->order.end(), offset, ByName{&slot->names});
  slot->order.insert(at, offset);
  restamp(slot);
}

void listing_removed(const char* dir, const DirStamp& before, const char* name) {
  Listing* slot = current_slot(dir, before);
  if (!slot) return;
  for (auto it = first_not_before(*slot, name);
       it != slot->order.end() && compare_folded(slot->names.data() + *it, name) == 0; ++it) {
    if (std::strcmp(slot->names.data() + *it, name) == 0) {
      slot->order.erase(it);  // its bytes stay in names until the next reading
      break;
    }
  }
  restamp(slot);
}
