// The change layer: every deletion, rename, creation and write that a run
// makes to the files of the system goes through here, and nothing else asks
// whether the run is a dry run. A real run makes each change; a dry run
// describes it instead and remembers what it described, so that the steps
// after a change see the area as the change would have left it. A dry run
// opens files for reading only, so it can run on an area it may not write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/output.h"
#include "platform/platform.h"

// A file rebuilt under its own name: its old bytes are first moved aside to
// `backup` and read from there, and the new file is written under the name,
// so that one of the two names holds whole contents at every moment. A dry
// run moves nothing: it reads the old bytes where they lie and counts the
// new ones without writing them.
struct FileRebuild {
  const char* path = nullptr;
  const char* backup = nullptr;
  // Where the old bytes are: at `path`, at `backup` (left there by a rebuild
  // cut short after its move), or nowhere (the new file starts empty).
  enum class Source { path, backup, none } source = Source::none;
  int in = -1;   // the old bytes, -1 when there are none
  long length = 0;  // of the old bytes
  int out = -1;  // the new file; -1 in a dry run
  bool moved = false;
  bool created = false;
};
enum class RebuildStart {
  started,
  not_moved,  // the old file could not be moved aside: nothing changed
  failed,     // the old bytes or the new file could not be opened: abandon it
};
using PieceWriter = std::function<bool(const uint8_t* bytes, size_t size)>;

// One run's change layer. A real run's makes each change; a dry run's
// describes it and keeps the names as the described changes leave them.
class Changes {
 public:
  // What a dry run describes, and the hint of a change that could not be
  // made durable, go to `output`.
  Changes(bool dry_run, Output& output) : dry_run_(dry_run), output_(&output) {}
  bool dry_run() const { return dry_run_; }
  Output& output() const { return *output_; }

  // Deletes `path`: 0, or -1 with errno. A dry run says "Would delete %s\n"
  // and counts the file as gone; a name that holds no file (as planned) gives
  // -1 with ENOENT and no line, as a real deletion would.
  int delete_or_describe(const char* path);

  // Renames `from` to `to`, never replacing: 0, or -1 with errno. A dry run
  // says "Would rename %s to %s\n"; it fails with ENOENT or EEXIST (and no
  // line) where the names as planned say a real rename would.
  int rename_or_describe(const char* from, const char* to);

  // True when an entry of that name, whatever it is (a dangling link too),
  // exists once the changes made so far are made.
  bool exists_as_planned(const char* path) const;

  // The name under which the bytes that `path` will hold lie now: `path`
  // itself in a real run and for a name no planned rename has reached. False
  // when the name is planned to be gone, or the name does not fit `size`.
  bool current_name_of(const char* path, char* name, size_t size) const;

  // Opens an existing file to change it in place: for reading and writing in
  // a real run; in a dry run for reading only, under the name that holds its
  // bytes as planned. A handle, or -1 with errno.
  // With `linked`, a symbolic link at the name is followed (open_linked_file).
  int open_for_update(const char* path, bool linked = false);

  // Opens an existing file to read it, learning on the way whether the run
  // could change it in place: a real run opens it for reading and writing, and
  // for reading only when the host refuses that (*writable false then); a dry
  // run opens it for reading only and asks the host. A handle, or -1 with
  // errno.
  // `identity`, when given, gets the identity of the file opened.
  int open_to_read(const char* path, bool* writable, FileIdentity* identity = nullptr);

  // Writes through a handle of open_for_update, at `offset` without moving the
  // file position: the bytes written, or -1. A dry run writes nothing and
  // returns `count`.
  long update_at(int handle, long offset, const void* bytes, long count);

  // Creates (or empties) a file for a change that a real run makes as a whole
  // and a dry run describes as a whole (see describe_change), so a dry run
  // never gets here: it fails with EROFS. `case_model` as create_file_like's.
  int create_for_change(const char* path, const char* case_model = nullptr);
  // Writes at the file position of a handle of create_for_change.
  long write_change(int handle, const void* bytes, long count);

  // In a dry run: says the description of a change (a printf format) and
  // returns true, and the caller makes no change. In a real run: says
  // nothing and returns false, and the caller makes the change.
  bool describe_change(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  RebuildStart start_rebuild(FileRebuild* job);
  // Appends new bytes: the count, or -1. A dry run returns the count.
  long rebuild_write(FileRebuild* job, const void* bytes, long count);
  // Closes the new file, made durable. False when it may not be whole: abandon
  // the rebuild then.
  bool finish_rebuild(FileRebuild* job);
  // After finish_rebuild: deletes the backup the old bytes were read from. 0,
  // or -1 with errno; a dry run deletes nothing.
  int drop_backup(FileRebuild* job);
  // Undoes a rebuild that cannot be finished: the new file goes and the old
  // bytes return to the name, so the old contents stay in use.
  void abandon_rebuild(FileRebuild* job);

  // Closes a handle of open_for_update that was written through; its bytes
  // are made durable before the journal goes (drop_recorded_file), with
  // those of every other file so closed. A dry run just closes it.
  void close_update(int handle);

  // Makes what was written through `handle` durable before the run goes on:
  // 0, or -1 with errno. A dry run has nothing to make durable.
  int commit_update(int handle);
  // The same for the names in the directory `directory`.
  int commit_names(const char* directory);

  // Writes `bytes` as the file `path` so that it is whole or not there at all,
  // even across a crash: under `temp_path` first, made durable, renamed into
  // place, and the directory `directory` made durable. 0, or -1 with errno
  // (the temporary file gone again). A dry run writes nothing and gives 0.
  int record_whole_file(const char* path, const char* temp_path, const char* directory,
                        const uint8_t* bytes, size_t size);
  // The same for a file made a piece at a time: `make` hands each piece in
  // order to the writer it is given, and gives false (errno set) when it
  // cannot go on; the writer gives false when a piece was not written whole.
  int record_file_in_pieces(const char* path, const char* temp_path, const char* directory,
                            const std::function<bool(const PieceWriter&)>& make);
  // Deletes a file so recorded, once what it records is done, and makes the
  // deletion durable: 0, or -1 with errno. A dry run gives 0.
  int drop_recorded_file(const char* path, const char* directory);

  // Holds the area in `directory` against every other run of the program until
  // release_area, or until this process ends: 0; -1 with errno, EWOULDBLOCK
  // when another run holds it. A dry run changes nothing and so takes nothing.
  int hold_area(const char* directory);
  void release_area();

 private:
  // The planned entry of `path`, or null when no described change reached it.
  const std::string* planned(const char* path) const;

  bool dry_run_;
  Output* output_;
  int area_lock_ = -1;  // the handle that holds the area
  LaterSyncs later_;    // the files of close_update
  // Planned names: a name that a described change reached, mapped to the
  // name whose bytes it would hold, or to "" when it would hold none. Names
  // are kept as the program forms them, folded to one letter case and
  // separator, as the host finds them.
  std::map<std::string, std::string> plan_;
};
