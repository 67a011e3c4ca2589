// Kept directory listings; see listing.h.
#include "platform/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"
#include "platform/host_calls.h"

namespace host {

namespace {

// A directory's identity and change times at one moment.
struct DirStamp {
  bool ok = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_stamp(const DirStamp& a, const DirStamp& b) {
  return a.ok && b.ok && a.dev == b.dev && a.ino == b.ino && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime);
}

DirStamp stamp_of(const struct stat& st) {
  DirStamp stamp;
  stamp.ok = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  return stamp;
}


// Folds `name` into the `size` bytes at `key` and gives the hash of the
// folded name (FNV-1a): false when it does not fit.
bool fold(const char* name, char* key, size_t size, uint32_t* hash) {
  uint32_t h = 2166136261u;
  for (size_t i = 0;; ++i) {
    if (i == size) return false;
    char c = upper_ascii(name[i]);
    key[i] = c;
    if (c == '\0') break;
    h = (h ^ uint8_t(c)) * 16777619u;
  }
  *hash = h;
  return true;
}

// True when `name` folded is `folded`.
bool folds_to(const char* name, const char* folded) {
  for (;; ++name, ++folded) {
    if (upper_ascii(*name) != *folded) return false;
    if (*folded == '\0') return true;
  }
}

// The entries of one reading: names with their terminating zeros, one type
// byte per name, in the order the host gave them, and the hashes of the
// names folded. An area of tens of thousands of messages is read whole, so
// an entry is kept small: about 20 bytes beside its name.
struct Entries {
  std::vector<char> names;
  std::vector<uint32_t> offsets;
  std::vector<EntryType> types;
  // What opening the file showed: its inode, when `known` has its bit. Only
  // a file on the directory's own device is kept (Listing::identified).
  std::vector<uint64_t> inodes;
  std::vector<uint8_t> known;
  std::vector<uint32_t> hashes;  // of the folded names
  void add(const char* name, EntryType type) {
    size_t length = std::strlen(name);
    offsets.push_back(uint32_t(names.size()));
    names.insert(names.end(), name, name + length + 1);
    char key[256];
    uint32_t hash = 0;
    if (!fold(name, key, sizeof key, &hash)) hash = 0;  // no host name is that long
    hashes.push_back(hash);
    types.push_back(type);
    inodes.push_back(0);
    known.push_back(0);
  }
  // A reading is kept for the run: the room its vectors grew into goes.
  void trim() {
    names.shrink_to_fit();
    offsets.shrink_to_fit();
    types.shrink_to_fit();
    inodes.shrink_to_fit();
    known.shrink_to_fit();
    hashes.shrink_to_fit();
  }
};

// Reads `dir` whole, stamped before its first entry is read: a change made
// while it is read then shows at the next check. `open_row` and `read_row`
// are the rows of the fault table the reading goes through. False with
// errno on failure, the entries read so far kept.
bool read_directory(const char* dir, HostCall open_row, HostCall read_row, Entries* out, DirStamp* stamp) {
  DIR* d = host::opendir(open_row, dir);
  if (!d) return false;
  struct stat st;
  if (host::fstat(dirfd(d), &st) != 0) {
    int error = errno;
    host::closedir(d);
    errno = error;
    return false;
  }
  *stamp = stamp_of(st);
  while (dirent* e = host::readdir(read_row, d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out->add(e->d_name, e->d_type);
  }
  int error = errno;
  host::closedir(d);
  errno = error;
  return error == 0;
}

}  // namespace

class Listing {
 public:
  bool valid = false;
  bool stale = false;        // found unlike the directory: read again at its next use
  bool own_changes = false;  // the layer changed the directory since `stamp`
  bool changed = false;      // the layer has changed a name here in this run
  Change last_change = Change::create;
  std::string dir;
  DirStamp stamp;
  unsigned long last_use = 0;
  Entries entries;
  std::vector<uint8_t> live;  // per entry: still in the directory (a removed one's bytes stay)
  // An open-addressed index of the entries by folded name: 1 + the entry's
  // index, 0 for a free bucket. Entries are only ever added to it; a
  // removed one is passed over as not live.
  std::vector<uint32_t> buckets;
  size_t occupied = 0;  // buckets taken

  const char* name_at(uint32_t index) const { return entries.names.data() + entries.offsets[index]; }

  void take(const char* host_dir, Entries&& read, const DirStamp& read_stamp) {
    dir = host_dir;
    entries = std::move(read);
    entries.trim();
    stamp = read_stamp;
    live.assign(entries.offsets.size(), 1);
    index_all();
    valid = true;
    stale = false;
    own_changes = false;
  }

  void index_all() {
    size_t size = 64;
    while (size < 2 * entries.offsets.size() + 2) size *= 2;
    buckets.assign(size, 0);
    occupied = 0;
    for (uint32_t i = 0; i < entries.offsets.size(); ++i) put_in_index(i);
  }

  // Keeps at least half the buckets free; an entry renamed in place leaves
  // its old bucket taken.
  void index(uint32_t index) {
    if (2 * occupied + 4 > buckets.size()) {
      index_all();
    } else {
      put_in_index(index);
    }
  }

  void put_in_index(uint32_t index) {
    const size_t mask = buckets.size() - 1;
    for (size_t b = entries.hashes[index] & mask;; b = (b + 1) & mask) {
      if (buckets[b] == 0) {
        buckets[b] = index + 1;
        ++occupied;
        return;
      }
    }
  }

  // Each live entry whose folded name is `folded_name` (of hash `hash`:
  // `name` folded), until `f` says stop. Most names are looked up as they
  // are spelled, which one strcmp tells.
  template <typename F>
  void each_spelling(const char* name, const char* folded_name, uint32_t hash, F f) const {
    const size_t mask = buckets.size() - 1;
    for (size_t b = hash & mask; buckets[b] != 0; b = (b + 1) & mask) {
      const uint32_t index = buckets[b] - 1;
      if (entries.hashes[index] != hash || !live[index]) continue;
      const char* spelling = name_at(index);
      if ((std::strcmp(spelling, name) == 0 || folds_to(spelling, folded_name)) && !f(index)) return;
    }
  }

  // A new entry, indexed at once.
  void add(const char* name, EntryType type) {
    entries.add(name, type);
    live.push_back(1);
    index(uint32_t(entries.offsets.size() - 1));
  }

  // Gives entry `at` the name `name` where its old one lay, when it is no
  // longer: renumbering renames tens of thousands of files to shorter or
  // equal names, and the listing need not grow by one entry each time.
  bool rename_in_place(long at, const char* name) {
    char* spelling = entries.names.data() + entries.offsets[size_t(at)];
    char key[256];
    uint32_t hash;
    if (std::strlen(name) > std::strlen(spelling) || !fold(name, key, sizeof key, &hash)) return false;
    std::strcpy(spelling, name);
    entries.hashes[size_t(at)] = hash;
    index(uint32_t(at));
    return true;
  }

  // The live entry of exactly `name`, or -1.
  long index_of(const char* name) const {
    char key[256];
    uint32_t hash;
    if (!fold(name, key, sizeof key, &hash)) return -1;
    const size_t mask = buckets.size() - 1;
    for (size_t b = hash & mask; buckets[b] != 0; b = (b + 1) & mask) {
      const uint32_t index = buckets[b] - 1;
      if (entries.hashes[index] == hash && live[index] && std::strcmp(name_at(index), name) == 0) return long(index);
    }
    return -1;
  }

  bool read_again() {
    // The old reading goes first: two readings of a large area side by side
    // would double what the run holds.
    entries = Entries();
    live = {};
    buckets = {};
    Entries fresh;
    DirStamp fresh_stamp;
    if (!read_directory(dir.c_str(), HostCall::open_directory, HostCall::list_read, &fresh, &fresh_stamp)) {
      valid = false;
      return false;
    }
    take(dir.c_str(), std::move(fresh), fresh_stamp);
    return true;
  }
};

struct SearchEntries {
  Entries entries;
};

namespace {

// The message directory and the directories on the way to it are what a run
// looks names up in; a few slots keep them from pushing each other out.
// Each thread keeps its own (see host_files.cc).
constexpr int kSlots = 8;
thread_local Listing slots[kSlots];
thread_local unsigned long use_clock;

Listing* slot_of(const char* dir) {
  const std::string_view wanted(dir);
  for (Listing& slot : slots)
    if (slot.valid && slot.dir == wanted) return &slot;
  return nullptr;
}

Listing* free_slot(const char* dir) {
  if (Listing* same = slot_of(dir)) return same;
  Listing* slot = &slots[0];
  for (Listing& s : slots)
    if (!s.valid || s.last_use < slot->last_use) slot = &s;
  return slot;
}

Listing* used(Listing* listing) {
  listing->last_use = ++use_clock;
  return listing;
}

}  // namespace

Listing* kept_listing(const char* dir) {
  Listing* listing = slot_of(dir);
  if (listing && listing->stale && !listing->read_again()) return nullptr;
  return listing ? used(listing) : nullptr;
}

Listing* listing_of(const char* dir) {
  if (Listing* listing = kept_listing(dir)) return listing;
  Entries read;
  DirStamp stamp;
  if (!read_directory(dir, HostCall::open_directory, HostCall::list_read, &read, &stamp)) return nullptr;
  Listing* slot = free_slot(dir);
  *slot = Listing();
  slot->take(dir, std::move(read), stamp);
  return used(slot);
}

SearchEntries* read_for_search(const char* dir, int* error) {
  auto* search = new SearchEntries;
  *error = 0;
  // A kept listing that nothing has changed since its reading is that
  // reading: the directory need not be read again. The look at its stamp is
  // then the search's call to the host.
  if (Listing* kept = slot_of(dir); kept && !kept->stale && !kept->own_changes) {
    struct stat st;
    if (host::through(HostCall::search, [&] { return ::stat(dir, &st); }) != 0) {
      *error = errno;
      delete search;
      errno = *error;
      return nullptr;
    }
    if (same_stamp(stamp_of(st), kept->stamp)) {
      search->entries = kept->entries;
      used(kept);
      return search;
    }
  }
  DirStamp stamp;
  *error = read_directory(dir, HostCall::search, HostCall::read_directory, &search->entries, &stamp) ? 0 : errno;
  if (*error != 0) {
    if (Listing* old = slot_of(dir)) old->valid = false;
    if (search->entries.offsets.empty() && stamp.ok == false) {
      // Nothing was read: the directory did not open.
      delete search;
      errno = *error;
      return nullptr;
    }
    return search;
  }
  Listing* slot = free_slot(dir);
  *slot = Listing();
  Entries copy = search->entries;
  slot->take(dir, std::move(copy), stamp);
  used(slot);
  return search;
}

bool search_entry(const SearchEntries* search, int nth, const char** name, EntryType* type) {
  if (nth < 0 || size_t(nth) >= search->entries.offsets.size()) return false;
  *name = search->entries.names.data() + search->entries.offsets[size_t(nth)];
  *type = search->entries.types[size_t(nth)];
  return true;
}

void free_search(SearchEntries* search) { delete search; }

bool listing_find(Listing* listing, const char* name, char* found, EntryType* type) {
  char key[256];
  uint32_t hash;
  if (!fold(name, key, sizeof key, &hash)) return false;  // no host name is that long
  // The exact name wins over other spellings; else the first in byte order.
  long best = -1;
  listing->each_spelling(name, key, hash, [&](uint32_t index) {
    const char* spelling = listing->name_at(index);
    if (std::strcmp(spelling, name) == 0) {
      best = long(index);
      return false;
    }
    if (best < 0 || std::strcmp(spelling, listing->name_at(uint32_t(best))) < 0) best = long(index);
    return true;
  });
  if (best < 0) return false;
  std::strcpy(found, listing->name_at(uint32_t(best)));
  *type = listing->entries.types[size_t(best)];
  return true;
}

namespace {

// True when the directory is still as it was read: the same stamp, and no
// change of the layer's own since.
bool unmoved(const Listing* listing) {
  struct stat st;
  return !listing->own_changes && host::stat(listing->dir.c_str(), &st) == 0 &&
         same_stamp(stamp_of(st), listing->stamp);
}

}  // namespace

bool before_change(Listing* listing, Change change) {
  bool check = !listing->changed || (change == Change::rename && listing->last_change != Change::rename);
  listing->changed = true;
  listing->last_change = change;
  if (!check || unmoved(listing)) return true;
  return listing->read_again();
}

bool refresh_if_moved(Listing* listing) { return listing && listing->valid && !unmoved(listing) && listing->read_again(); }

void listing_identified(Listing* listing, const char* name, uint64_t device, uint64_t inode) {
  if (!listing || !listing->valid) return;
  long index = listing->index_of(name);
  // The files of a directory lie on its device; one that does not (a file
  // mounted over a name) is asked of the host each time.
  if (index < 0 || device != uint64_t(listing->stamp.dev)) return;
  listing->entries.inodes[size_t(index)] = inode;
  listing->entries.known[size_t(index)] = 1;
}

bool listing_identity(Listing* listing, const char* name, uint64_t* device, uint64_t* inode) {
  if (!listing || !listing->valid) return false;
  long index = listing->index_of(name);
  if (index < 0 || !listing->entries.known[size_t(index)]) return false;
  *device = uint64_t(listing->stamp.dev);
  *inode = listing->entries.inodes[size_t(index)];
  return true;
}

void listing_added(Listing* listing, const char* name, EntryType type, const char* renamed_from) {
  if (!listing->valid) return;
  uint64_t inode = 0;
  uint8_t known = 0;
  listing->own_changes = true;
  if (renamed_from) {
    long from = listing->index_of(renamed_from);
    if (from >= 0 && listing->entries.types[size_t(from)] == type && listing->rename_in_place(from, name)) return;
    if (from >= 0) {
      inode = listing->entries.inodes[size_t(from)];
      known = listing->entries.known[size_t(from)];
    }
  }
  listing->add(name, type);
  listing->entries.inodes.back() = inode;
  listing->entries.known.back() = known;
}

void listing_removed(Listing* listing, const char* name) {
  if (!listing->valid) return;
  listing->own_changes = true;
  long index = listing->index_of(name);
  if (index >= 0) listing->live[size_t(index)] = 0;  // its bytes stay until the next reading
}

void listing_stale(const char* dir) {
  if (Listing* listing = slot_of(dir)) listing->stale = true;
}

}  // namespace host
