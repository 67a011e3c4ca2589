// The changes a run makes to the names of files, each one carried out or, in a
// dry run, described. A dry run remembers what it described, so that the steps
// after a change see the area as the change would have left it.
#pragma once

#include <cstddef>

// Deletes `path`: 0, or -1 with errno. A dry run prints "Would delete %s\n"
// and counts the file as gone; a name that holds no file (as planned) gives
// -1 with ENOENT and no line, as a real deletion would.
int delete_or_describe(const char* path);

// Renames `from` to `to`, never replacing: 0, or -1 with errno. A dry run
// prints "Would rename %s to %s\n"; it fails with ENOENT or EEXIST (and no
// line) where the names as planned say a real rename would.
int rename_or_describe(const char* from, const char* to);

// True when a file or directory of that name exists once the changes made so
// far are made.
bool exists_as_planned(const char* path);

// The name under which the bytes that `path` will hold lie now: `path`
// itself in a real run and for a name no planned rename has reached. False
// when the name is planned to be gone, or the name does not fit `size`.
bool current_name_of(const char* path, char* name, size_t size);

// Forgets every planned change (for a second run in one process).
void forget_planned_changes();

// Holds the area in `directory` against every other run of the program until
// this process ends: 0; -1 with errno, EWOULDBLOCK when another run holds it.
// A dry run changes nothing and so takes nothing.
int hold_area(const char* directory);
