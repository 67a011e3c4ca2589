// The host layer: DOS paths in (either separator, drive letters, names found
// without regard to letter case), host calls out. Every function returns -1
// with the host's errno on failure and never prints, apart from one line on
// standard error the first time a path names a drive that is not mapped.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class OpenMode {
  read,        // existing file, read only
  read_write,  // existing file, read and write, never created
  create,      // read and write; made if missing, emptied if present
  create_write_only,
};

// Opens a file; a directory never opens as a file. Returns a small handle.
int open_file(const char* path, OpenMode mode);
// As open_file for an existing file, with the identity of the file opened
// (see FileIdentity), learnt on the way.
struct FileIdentity;
int open_identified_file(const char* path, OpenMode mode, FileIdentity* identity);
// As open_file for an existing file, but symbolic links are followed, to an
// ordinary file: for the system's own files (the pointer files, the control
// and area files, the parameter file), which operators link to share them
// between nodes. A message file never opens this way. The path is walked one
// component at a time by descriptor; every link on the way, a directory's
// too, must belong to the process's effective user or to root, or the open
// fails with ELOOP (refused_link_of names it), as it does for a loop or a
// chain of more than 40 links. The file a thread's first walk finds is the
// one its later opens and checks of the same path reach, while it is there.
int open_linked_file(const char* path, OpenMode mode);
// The link that the latest open or check of `path` by this thread refused
// for its owner: true and the link's host path and owner (with the owner's
// name when the host knows one), else false.
struct RefusedLink {
  char link[4096];
  unsigned owner;
  char owner_name[64];
};
bool refused_link_of(const char* path, RefusedLink* out);
// The absolute host path of the file that `path` leads to through links
// followed as open_linked_file follows them, cut to capacity - 1 characters:
// 0, or -1 with errno. The file itself need not exist (a dangling link gives
// the name it leads to); `through_link` says whether a link was followed at
// the last name.
int linked_file_path(const char* path, char* out, int capacity, bool* through_link);
// As open_file(create...), but a name that does not exist yet is made in lower
// case when the on-disk name of `case_model` (an existing file) has no
// upper-case letter.
int create_file_like(const char* path, OpenMode mode, const char* case_model);

// Bytes moved (possibly fewer than asked), or -1.
long read_file(int handle, void* buffer, long count);
long write_file(int handle, const void* buffer, long count);

// As a seek to `offset` from the start followed by a read or write, in one
// host call; the file position is left where it was.
long read_file_at(int handle, long offset, void* buffer, long count);
long write_file_at(int handle, long offset, const void* buffer, long count);

enum class SeekFrom { start, current, end };
// The new position from the start of the file, or -1.
long seek_file(int handle, long offset, SeekFrom from);
long file_length(int handle);
int close_file(int handle);
// Makes the file's bytes durable before returning (fsync): 0, or -1.
int sync_file(int handle);
// Makes the names in a directory durable (fsync of the directory): 0, or -1.
int sync_directory(const char* path);
// Makes every change to every file on the file system that holds the
// directory `path` durable, the directories' names too (syncfs): 0, or -1
// with errno, ENOSYS where the host has no such call.
int sync_file_system(const char* path);

// Files changed in place whose bytes need to be durable only at one later
// moment of the run: each is closed into a LaterSyncs, its write-back
// started at once, and all are made durable together by sync_closed_files.
// Kept by the caller, one per run of an area; what is left in it when it
// goes is closed without a sync.
struct LaterSyncs {
  std::vector<int> handles;  // the layer's, still open
  int error = 0;             // of a sync made early, given by the next sync_closed_files
  LaterSyncs() = default;
  LaterSyncs(LaterSyncs&& other) noexcept : handles(std::move(other.handles)), error(other.error) {
    other.handles.clear();
  }
  LaterSyncs& operator=(LaterSyncs&& other) noexcept {
    for (int handle : handles) close_file(handle);
    handles = std::move(other.handles);
    other.handles.clear();
    error = other.error;
    return *this;
  }
  ~LaterSyncs() {
    for (int handle : handles) close_file(handle);
  }
};
// Closes `handle`, which was written through, as close_file would, but its
// bytes are made durable by the next sync_closed_files(syncs): their
// write-back starts now and the handle stays the layer's until then. 0, or
// -1 with errno.
int close_to_sync_later(int handle, LaterSyncs* syncs);
// Makes the bytes of every file closed into `syncs` durable (fdatasync of
// each; all are under way before the first is waited for) and closes them:
// 0, or -1 with the errno of the first that failed, every handle closed.
int sync_closed_files(LaterSyncs* syncs);

int delete_file(const char* path);
// Never replaces: fails with EEXIST when the new name exists in any letter
// case. The new name is made lower case when the old name on disk has no
// upper-case letter.
int rename_file(const char* from, const char* to);
// True when a file or directory of that name exists (a link is followed),
// or when the host cannot tell: a name that cannot be looked at is never
// taken as free.
bool path_exists(const char* path);
// True when any entry of that name exists, whatever it is: a symbolic link
// (dangling or not), a FIFO, a device, a directory, a file. What a name a
// file is to take must be free of.
bool name_exists(const char* path);

// What tells one file from another while it is renamed: the device and the
// inode of the name (a link is not followed).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// 0 and the identity of the file at `path`, or -1 with errno.
int file_identity(const char* path, FileIdentity* identity);
// Whether the drive `path` starts with, if it names one, leads anywhere:
// on a POSIX host a drive is there only as KELPIE_DRIVE_X maps it, on
// Windows every drive is the host's own. Nothing is printed.
bool drive_is_mapped(const char* path);

// Directory search for a pattern "DIR\*.EXT": regular files whose name ends in
// ".EXT" in any letter case, at least one character before the dot and no other
// dot, not hidden; a symbolic link is never one, wherever it leads. Names come
// back as they are on disk, in directory order. The directory is read whole
// when the search starts, and that reading is what the layer then knows of
// the directory's names.
struct DirSearch {
  void* dir = nullptr;  // the layer's own
  char extension[16] = {};
  char host_dir[4096] = {};
};
int start_search(const char* pattern, DirSearch* search);
// 1 and the name (cut to capacity - 1 characters), 0 at the end, -1 on error.
int next_search(DirSearch* search, char* name, int capacity);
void end_search(DirSearch* search);

struct CalendarDate {
  int year;   // four digits
  int month;  // 1 to 12
  int day;    // 1 to 31
};
CalendarDate today_date();

// Standard output that goes to a file or a pipe is written in large blocks;
// a terminal keeps what the C library gives it. Called before anything is
// printed; whatever is buffered goes out at the process's end.
void buffer_standard_output();
// The drive mappings (KELPIE_DRIVE_A to KELPIE_DRIVE_Z) are read from the
// environment here, once, and every later path goes by them. Until it is
// called, each path reads the environment.
void take_drive_mappings();
// The lines the host layer has for standard error, said on this thread
// since the last call (the way out of a drive that is not mapped, once per
// drive letter in a run), appended to `lines` and forgotten here. The
// layer prints nothing itself: its caller adds them to what the run says.
void take_host_notes(std::string* lines);
// Standard output held back from here on (--silent): 0, or -1 with errno
// (it then goes out as ever). release_standard_output lets it go: with
// `show`, everything written meanwhile goes out first.
int hold_standard_output();
void release_standard_output(bool show);

// The requests to stop a run from outside: SIGINT, SIGTERM and SIGHUP (on
// Windows the console's Ctrl-C and Ctrl-Break, its closing, a log-off or a
// shutdown, taken as those). From this call on, the first request is noted
// and the run goes on; a second ends the process at once with 128 plus its
// signal's number. stop_requested: 0, or the number of the first (2 SIGINT,
// 15 SIGTERM, 1 SIGHUP).
void watch_stop_requests();
int stop_requested();
// Once the run begins to say how it ended: the first request, or 0, and
// every later one is ignored, so the exit code and the lines agree.
int settle_stop_requests();
// Whether standard error goes to a terminal (not a pipe, a file or cron's
// mail).
bool standard_error_is_terminal();

// For the run log. The local date and time, to the second, as ISO 8601 with
// the offset from UTC: "2026-12-24T19:07:41+01:00".
void local_timestamp(char* out, int capacity);
// A clock for durations, in microseconds from an arbitrary start.
long long clock_microseconds();
// The absolute host path that `path` (a DOS path) leads to, cut to
// capacity - 1 characters: 0, or -1 with errno when it leads nowhere. With
// `may_be_missing` its last component need not exist yet.
int host_path_of(const char* path, char* out, int capacity, bool may_be_missing = false);
// Appends `count` bytes to the file `path` (made when missing) with one
// write on a descriptor opened for appending, so that lines appended by runs
// at the same time never mix: 0, or -1 with errno (ENOSPC for a short
// write). The path is walked as open_linked_file walks one: links of the
// run's user or root followed, any other refused (ELOOP, refused_link_of).
int append_to_file(const char* path, const void* bytes, long count);
