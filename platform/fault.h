// Test-only: make a host call fail on purpose, or end the process at it,
// beneath the path rules, where the host would. A real run never arms a fault;
// an unarmed row costs each host call one untaken branch.
//
// Every call the layer makes to the host's file API has a row; a call is
// counted each time it is made, a failed first try under one spelling too.
#pragma once

#include <cstdint>

enum class HostCall {
  open,    // open of an existing file
  create,  // open that may make the file (O_CREAT)
  read,    // read_file, and the transfer of read_file_at
  write,   // write_file, and the transfer of write_file_at
  seek,    // lseek, and the positioning of read_file_at and write_file_at
  close,   // every close of a descriptor, cleanups included
  remove,  // unlink of a deletion
  rename,  // renameat2 with RENAME_NOREPLACE; EINVAL or ENOSYS leads to the fallback
  search,  // opendir of a directory search (or its look at a listing kept already)
  sync,    // fsync of a file or a directory
  stat,    // stat, and fstatat of a search entry of unknown type
  fstat,   // fstat of an open file (file_length, the checks after open)
  lstat,   // lstat of a name as spelled
  open_directory,  // opendir of a kept listing, and the open of a directory to sync
  read_directory,  // readdir of a directory search
  list_read,       // readdir of a kept listing
  close_directory, // closedir of a search or a listing
  link,            // link of the rename fallback
  unlink,          // unlink of the rename fallback, and its undoing
  getcwd,          // the current directory, for an absolute path
  lock,            // flock of an area or a file
  probe,           // the ask whether a change could be made (faccessat)
  sync_file_system,  // syncfs of the file system that holds a directory
  write_back,        // the start of a file's write-back (sync_file_range)
  sync_data,         // fdatasync of a file closed to be synced later
  make_directory,    // mkdir of a directory the run makes (the archive's)
  file_system_space, // statvfs of the file system that holds a directory
  count
};

// The nth call (1 = the next one) fails with `error`; with keep_failing every
// later call fails too.
void arm_fault(HostCall call, int nth, int error, bool keep_failing = false);
// The nth read or write moves at most `limit` bytes (a short transfer).
void arm_short_transfer(HostCall call, int nth, long limit);

// Ending the process as a crash of the program would: _exit(kFaultExitCode)
// at once. Standard output is not flushed, no destructor or atexit handler
// runs and the program closes nothing; what the host already took (a rename
// made, bytes written) stays, as it does when the program alone dies. A cut
// of the power can lose more (what was written but not yet synced): that is
// the power-cut model's, below.
constexpr int kFaultExitCode = 86;
enum class EndAt {
  before,  // the nth call never reaches the host
  after,   // the nth call is made whole (whatever its result), then the end
};
void arm_end(HostCall call, int nth, EndAt when);
// The nth write moves only its first `limit` bytes (all of them when it asks
// for fewer), then the process ends: a write torn part way.
void arm_torn_write(int nth, long limit);

// Right before the nth call is made, `action` runs, as another process
// acting on the files at that moment would; the call then goes on as usual.
// Counted as a fault.
void arm_action(HostCall call, int nth, void (*action)());

// From now on renameat2 is refused with EINVAL, as on a file system that
// has no RENAME_NOREPLACE, so every rename takes the link-and-unlink way.
// Not a fault: it is not counted. Until clear_faults().
void refuse_rename_noreplace();

// The power-cut model (platform/power_cut.cc). From now on every change the
// layer makes to a file or a directory, and every sync, is recorded; what
// the files hold now counts as on the disk. `stash_directory` (an empty
// directory on the same file system, outside everything the run looks at)
// keeps the files the model meets under their inode numbers until the cut.
void record_for_power_cut(const char* stash_directory);
// What was recorded, one entry for each change or sync made.
enum class Recorded {
  write,   // one write (a truncating open too)
  create,  // a new name for a new file
  rename,
  remove,  // an unlink
  link,
  sync_file,         // fsync of a file
  sync_directory,    // fsync of a directory
  sync_file_system,  // syncfs
  sync_data,         // fdatasync of a file closed to be synced later
};
int recorded_changes();
Recorded recorded_change(int nth);  // 1 = the first
// The power goes right after the nth recorded change or sync (1 = the
// first), as cut_power(seed) does.
void arm_power_cut(int after_change, uint64_t seed);
// The power goes now: the files are put in a state the disk could be left in
// and the process ends with kFaultExitCode. Synced data and names stay. Of
// the rest, with seed 0 nothing stays; any other seed keeps each page of each
// later write or not, and of each directory's later changes a prefix in their
// order, by its choice (the same seed, the same choice).
[[noreturn]] void cut_power(uint64_t seed);

// Every row unarmed, nothing recorded from now on; the count of faults back
// to 0.
void clear_faults();
// How many calls have failed, been shortened or ended the process since the
// last clear_faults().
int faults_fired();
