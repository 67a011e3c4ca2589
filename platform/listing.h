// Inside the host layer only: kept copies of directory listings, so that a
// name not spelled as on disk is found without reading the whole directory
// for every lookup. A copy is used only while the directory's identity and
// change times are those it was read at, or changed since only by the
// layer's own renames, deletions and creations, which are applied to it as
// they are made.
#pragma once

// The name in `dir` that equals `name` without regard to the case of A-Z,
// the first in byte order when several do: 1 and the name, 0 when none, -1
// with errno when `dir` is no directory that can be read.
int listing_lookup(const char* dir, const char* name, char* found);
// Whether a listing of `dir` is kept (it may still turn out stale).
bool listing_kept(const char* dir);

// Right before the layer changes a name in `dir`: a kept copy that no longer
// matches the directory is dropped, so the change is applied only to a copy
// that was current.
void listing_validate(const char* dir);
// Right after the layer made `added` (or removed `removed`; either may be
// null) in `dir`: the kept copy follows, and the directory's change times up
// to this moment count as the layer's own.
void listing_changed(const char* dir, const char* added, const char* removed);
