// Holding an area for one run, and asking the host beforehand whether a
// change could be made. A lock is the host's own (flock): it goes with the
// process however the process ends, so nothing is left behind to clear.
#pragma once

// Takes an exclusive lock on the directory `path` without waiting and keeps
// it until the process ends: 0; -1 with EWOULDBLOCK when another process
// holds it, or with the host's errno when the directory cannot be opened or
// the host refuses the lock. Where the host locks only files open for
// writing, a file KELPIE.LCK in the directory is locked instead (and left
// there: a lock file that no process holds stops nothing).
int lock_directory(const char* path);
// The same lock, held by the handle given (0 or more) rather than to the end
// of the process: it goes when the handle is closed (close_file), so that a
// process that maintains many areas lets each go once it is done. -1 with
// errno as above.
int hold_directory(const char* path);

// The same lock shared, for a run that only reads the area: any number of
// such runs hold it together, and none while a run holds it alone. The
// handle, or -1 with errno as above. It leaves no file behind: where the
// lock is a file, one that is not there is taken by none (-1 with ENOENT).
int hold_directory_shared(const char* path);

// Whether this process may change `path` now, as the host answers before
// anything is tried (access rights, a read-only file system, an immutable
// file): 0, or -1 with errno. A file must be an existing ordinary file that
// can be opened for writing; a directory one in which names can be made and
// removed.
int check_file_writable(const char* path);
int check_directory_writable(const char* path);
// As check_file_writable, for a file known to be an ordinary file (one the
// scan has read): in the common case one ask of the host.
int check_read_file_writable(const char* path);

// Waits for an exclusive lock on an open file, held until the handle is
// closed: 0, or -1 with errno.
int lock_file(int handle);

// A number that no other process running now has, for names of a run's own.
long process_number();
