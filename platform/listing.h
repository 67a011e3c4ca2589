// Inside the host layer only: what the layer knows of a directory's names.
//
// A directory is read once, by a search or by the first lookup that does not
// find a name as spelled, and from then on that reading is the truth for the
// run about which names exist and how they are spelled: a name is used in
// its real spelling at once, and a name the reading does not hold is
// missing, without a call to the host. The layer's own creations, deletions
// and renames are applied to the kept reading as they are made.
//
// Another process may change the directory meanwhile; there are no locks in
// the host system, so the layer looks at the directory's stamp (device,
// inode, change and modification times) at a few points and reads the
// directory again when the stamp moved, or when the layer's own changes
// moved it (they leave the stamp unable to tell):
//   - before the first change the layer makes in the directory, and before
//     the first rename after a change of another kind;
//   - at an existence test, unless the test follows another one with
//     nothing else done in between (a check over many names looks once);
//   - when a name the reading lacks is opened or deleted.
// A call that fails because a name the reading holds is gone has the
// directory read again, and is tried once more; a rename refused because
// the exact new name appeared has the reading dropped.
#pragma once

#include <cstdint>

namespace host {

// The type of an entry as the directory read gives it (DT_REG, DT_DIR,
// DT_LNK, DT_UNKNOWN ...).
using EntryType = unsigned char;

enum class Change { create, remove, rename };

class Listing;

// The kept listing of host directory `dir`, or null when there is none.
Listing* kept_listing(const char* dir);
// The kept listing of `dir`, read now when there is none: null with errno
// when the directory cannot be read.
Listing* listing_of(const char* dir);
// Reads `dir` as a directory search does: the listing is kept, and the
// entries, in the order the host gave them, go to the search. A listing kept
// already, unchanged since it was read (by the layer or, as its stamp shows,
// by anyone), serves without a reading. A read that fails part way keeps no
// listing; the entries read before the failure are still given, with the
// error.
struct SearchEntries;
SearchEntries* read_for_search(const char* dir, int* error);
// The nth entry of a search (0 = the first): its name and type, or false
// past the end.
bool search_entry(const SearchEntries* entries, int nth, const char** name, EntryType* type);
void free_search(SearchEntries* entries);

// The name in the listing that equals `name` without regard to the case of
// A-Z (the exact name wins, else the first in byte order): true and the
// name and its type, or false when there is none.
bool listing_find(Listing* listing, const char* name, char* found, EntryType* type);

// Right before the layer changes a name in the listing's directory: the
// check for changes by others (see above). False with errno when the
// directory had to be read again and could not be; the listing is then gone.
bool before_change(Listing* listing, Change change);
// What the layer learned of a name's file when it opened it: its device and
// inode, kept with the name (and carried along by the layer's renames) until
// the directory is read again.
void listing_identified(Listing* listing, const char* name, uint64_t device, uint64_t inode);
// True and the device and inode of the name's file, when the layer learned
// them.
bool listing_identity(Listing* listing, const char* name, uint64_t* device, uint64_t* inode);

// After the layer's own change. A name added by a rename takes the identity
// of `renamed_from` (null for a creation), and its entry when the name fits
// there; listing_removed of `renamed_from` then finds nothing to remove.
void listing_added(Listing* listing, const char* name, EntryType type, const char* renamed_from = nullptr);
void listing_removed(Listing* listing, const char* name);
// When the listing may no longer match its directory (the stamp moved, or
// the layer's own changes moved it), it is read again: true then. False
// when it still matches, or could not be read (the listing is then gone).
bool refresh_if_moved(Listing* listing);
// A call found the directory unlike its listing: it is read again at its
// next use.
void listing_stale(const char* dir);

}  // namespace host
