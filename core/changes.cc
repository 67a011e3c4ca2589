// The single point where a run's changes either happen or are described, and
// the plan a dry run keeps of them.
#include "core/changes.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/kelpie.h"
#include "platform/ascii.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

// The key serves lookup only: "a/b.dat" and "A\B.DAT" both become "A\B.DAT" and so share one
// entry, while the entry's value keeps the spelling the caller gave, ready to be opened.
std::string plan_key(const char* path) {
  std::string key(path);
  for (char& c : key) {
    c = upper_ascii(c);
    if (c == '/') c = '\\';
  }
  return key;
}

}  // namespace

const std::string* Changes::planned(const char* path) const {
  auto found = plan_.find(plan_key(path));
  return found == plan_.end() ? nullptr : &found->second;
}

bool Changes::exists_as_planned(const char* path) const {
  if (!dry_run_) return name_exists(path);
  const std::string* entry = planned(path);
  return entry ? !entry->empty() : name_exists(path);
}

bool Changes::current_name_of(const char* path, char* name, size_t size) const {
  const std::string* entry = dry_run_ ? planned(path) : nullptr;
  if (entry && entry->empty()) return false;
  const char* source = entry ? entry->c_str() : path;
  if (std::strlen(source) >= size) return false;
  std::strcpy(name, source);
  return true;
}

int Changes::delete_or_describe(const char* path) {
  if (!dry_run_) return delete_file(path);
  if (!exists_as_planned(path)) {
    errno = ENOENT;
    return -1;
  }
  output_->out("Would delete %s\n", path);
  plan_[plan_key(path)] = "";
  return 0;
}

int Changes::rename_or_describe(const char* from, const char* to) {
  if (!dry_run_) return rename_file(from, to);
  char source[512];
  if (!exists_as_planned(from) || !current_name_of(from, source, sizeof source)) {
    errno = ENOENT;
    return -1;
  }
  if (exists_as_planned(to)) {
    errno = EEXIST;
    return -1;
  }
  output_->out("Would rename %s to %s\n", from, to);
  plan_[plan_key(to)] = source;
  plan_[plan_key(from)] = "";
  return 0;
}

int Changes::open_for_update(const char* path, bool linked) {
  if (!dry_run_) return linked ? open_linked_file(path, OpenMode::read_write) : open_file(path, OpenMode::read_write);
  char source[512];
  if (!current_name_of(path, source, sizeof source)) {
    errno = ENOENT;
    return -1;
  }
  return linked ? open_linked_file(source, OpenMode::read) : open_file(source, OpenMode::read);
}

int Changes::open_to_read(const char* path, bool* writable, FileIdentity* identity) {
  FileIdentity ignored;
  FileIdentity* id = identity ? identity : &ignored;
  if (dry_run_) {
    int handle = open_identified_file(path, OpenMode::read, id);
    *writable = handle >= 0 && check_read_file_writable(path) == 0;
    return handle;
  }
  int handle = open_identified_file(path, OpenMode::read_write, id);
  *writable = handle >= 0;
  return handle >= 0 ? handle : open_identified_file(path, OpenMode::read, id);
}

long Changes::update_at(int handle, long offset, const void* bytes, long count) {
  if (dry_run_) return count;
  return write_file_at(handle, offset, bytes, count);
}

int Changes::create_for_change(const char* path, const char* case_model) {
  if (dry_run_) {
    errno = EROFS;
    return -1;
  }
  return create_file_like(path, OpenMode::create_write_only, case_model);
}

long Changes::write_change(int handle, const void* bytes, long count) {
  if (dry_run_) return count;
  return write_file(handle, bytes, count);
}

bool Changes::describe_change(const char* format, ...) const {
  if (!dry_run_) return false;
  va_list args;
  va_start(args, format);
  output_->vout(format, args);
  va_end(args);
  return true;
}

RebuildStart Changes::start_rebuild(FileRebuild* job) {
  using Source = FileRebuild::Source;
  if (dry_run_) {
    if (job->source == Source::none) return RebuildStart::started;
    job->in = open_file(job->source == Source::path ? job->path : job->backup, OpenMode::read);
    if (job->in < 0 || (job->length = file_length(job->in)) < 0) return RebuildStart::failed;
    return RebuildStart::started;
  }
  if (job->source == Source::path) {
    if (rename_file(job->path, job->backup) != 0) return RebuildStart::not_moved;
    job->moved = true;
  }
  if (job->source != Source::none) {
    job->in = open_file(job->backup, OpenMode::read);
    if (job->in < 0 || (job->length = file_length(job->in)) < 0) return RebuildStart::failed;
    // The move kept the old name's letter case; the new file follows it.
    job->out = create_file_like(job->path, OpenMode::create_write_only, job->backup);
  } else {
    job->out = open_file(job->path, OpenMode::create_write_only);
  }
  if (job->out < 0) return RebuildStart::failed;
  job->created = true;
  return RebuildStart::started;
}

long Changes::rebuild_write(FileRebuild* job, const void* bytes, long count) {
  if (dry_run_) return count;
  return write_file(job->out, bytes, count);
}

bool Changes::finish_rebuild(FileRebuild* job) {
  if (job->out >= 0) {
    // The new file reaches the disk before the backup, the other copy of
    // the contents, may go.
    int closed = sync_file(job->out) == 0 ? close_file(job->out) : (close_file(job->out), -1);
    job->out = -1;
    if (closed != 0) return false;  // its last bytes may be lost
  }
  if (job->in >= 0) close_file(job->in);
  job->in = -1;
  return true;
}

int Changes::drop_backup(FileRebuild* job) {
  if (dry_run_ || job->source == FileRebuild::Source::none) return 0;
  return delete_file(job->backup);
}

void Changes::abandon_rebuild(FileRebuild* job) {
  if (job->out >= 0) close_file(job->out);
  if (job->in >= 0) close_file(job->in);
  job->out = job->in = -1;
  if (dry_run_) return;
  const bool had_file = job->source != FileRebuild::Source::none;
  // With the old file moved away, whatever holds the name now is ours.
  if ((had_file || job->created) && path_exists(job->path)) delete_file(job->path);
  if (had_file) rename_file(job->backup, job->path);
}

void Changes::close_update(int handle) {
  if (dry_run_) {
    close_file(handle);
    return;
  }
  close_to_sync_later(handle, &later_);
}

int Changes::commit_update(int handle) { return dry_run_ ? 0 : sync_file(handle); }

int Changes::commit_names(const char* directory) { return dry_run_ ? 0 : sync_directory(directory); }

int Changes::record_whole_file(const char* path, const char* temp_path, const char* directory, const uint8_t* bytes,
                      size_t size) {
  return record_file_in_pieces(path, temp_path, directory,
                               [bytes, size](const PieceWriter& write) { return write(bytes, size); });
}

int Changes::record_file_in_pieces(const char* path, const char* temp_path, const char* directory,
                          const std::function<bool(const PieceWriter&)>& make) {
  if (dry_run_) return 0;
  int handle = create_file_like(temp_path, OpenMode::create_write_only, nullptr);
  if (handle < 0) return -1;
  const PieceWriter write = [handle](const uint8_t* bytes, size_t size) {
    return write_file(handle, bytes, long(size)) == long(size);
  };
  bool whole = make(write) && sync_file(handle) == 0;
  if (close_file(handle) != 0) whole = false;
  const bool renamed = whole && rename_file(temp_path, path) == 0;
  if (renamed && sync_directory(directory) == 0) return 0;
  int error = errno;
  delete_file(renamed ? path : temp_path);
  errno = error;
  return -1;
}

int Changes::drop_recorded_file(const char* path, const char* directory) {
  if (dry_run_) return 0;
  // The one point where a run lets go of its journal. Up to here a cut of
  // the power is repaired by the next run; after it, whatever the page cache
  // still holds could be lost for good: the headers rewritten in place,
  // closed by close_update, which reach the disk first, all together. The
  // pointer files were each synced when written and the names before this.
  // Where a sync fails, the journal stays and the next run makes the changes
  // again.
  if (sync_closed_files(&later_) != 0) {
    output_->hint("the area's changes could not be made durable (%s); %s is kept for the next run\n",
               std::strerror(errno), path);
    return -1;
  }
  if (delete_file(path) != 0) return -1;
  return sync_directory(directory);
}

int Changes::hold_area(const char* directory) {
  if (dry_run_) return 0;
  area_lock_ = hold_directory(directory);
  return area_lock_ >= 0 ? 0 : -1;
}

void Changes::release_area() {
  if (area_lock_ >= 0) close_file(area_lock_);
  area_lock_ = -1;
}
