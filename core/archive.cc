// The archive of deleted message files: its names, its directories, and the
// keeping of each file; see archive.h.
#include "core/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/lock.h"
#include "platform/platform.h"

namespace {

constexpr size_t kHostPathMax = 4096;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// DIR's own separator: "/" unless DIR is written the DOS way.
char separator_of(const char* dir) {
  return std::strchr(dir, '\\') || (dir[0] && dir[1] == ':') ? '\\' : '/';
}

// The last component of a path (trailing separators left out).
std::string last_name(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !is_separator(path[start - 1]) && path[start - 1] != ':') --start;
  return path.substr(start, end - start);
}

// The path without its last component, "." when nothing is left.
std::string parent_of(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  while (end > 0 && !is_separator(path[end - 1]) && path[end - 1] != ':') --end;
  if (end == 0) return ".";
  // The root keeps its separator; a directory under it loses it.
  if (end > 1 && is_separator(path[end - 1]) && path[end - 2] != ':') --end;
  return path.substr(0, end);
}

// The name of the file at `path` as it is on disk.
bool name_on_disk(const char* path, std::string* name) {
  char host[kHostPathMax];
  if (host_path_of(path, host, int(sizeof host)) != 0) return false;
  *name = last_name(host);
  return !name->empty();
}

// `name` with the suffix of the nth name taken: 12.MSG, 12-1.MSG, 12-2.MSG.
std::string suffixed(const std::string& name, int nth) {
  if (nth == 0) return name;
  const size_t dot = name.find_last_of('.');
  const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, stem) + "-" + std::to_string(nth) + name.substr(stem);
}

ArchiveRefusal refusal(const std::string& path, const char* what, int error) {
  ArchiveRefusal r;
  r.refused = true;
  r.line = "Archive " + path + " " + what + "; nothing changed\n";
  r.path = path;
  r.error = error;
  return r;
}

// Makes the directory `path` when it is missing, and makes its name
// durable: 0, or -1 with errno.
int have_directory(const std::string& path) {
  if (make_directory(path.c_str()) == 0) return sync_directory(parent_of(path).c_str());
  if (errno != EEXIST) return -1;
  // Whatever holds the name must be a directory.
  FileSystemSpace space;
  return file_system_space(path.c_str(), &space);
}

// Whether the two files hold the same bytes.
bool same_bytes(const char* a, const char* b) {
  const int one = open_file(a, OpenMode::read);
  const int two = one >= 0 ? open_file(b, OpenMode::read) : -1;
  bool same = two >= 0 && file_length(one) == file_length(two) && file_length(one) >= 0;
  std::vector<uint8_t> x(64 * 1024), y(64 * 1024);
  while (same) {
    const long got = read_file(one, x.data(), long(x.size()));
    if (got < 0 || read_file(two, y.data(), long(y.size())) != got) same = false;
    if (got <= 0) break;
    same = same && std::memcmp(x.data(), y.data(), size_t(got)) == 0;
  }
  if (two >= 0) close_file(two);
  if (one >= 0) close_file(one);
  return same;
}

// The name a copy is made under before it is whole: one no archive name
// can be (those have a single dot).
std::string temp_name(const std::string& to) { return to + ".KPT"; }

}  // namespace

bool archive_day_directory(const RunSettings& s, std::string* out) {
  if (!s.archive || !s.archive[0]) return false;
  std::string area;
  if (s.area_number >= 0) {
    area = std::to_string(s.area_number);
  } else {
    char host[kHostPathMax];
    area = host_path_of(s.message_path, host, int(sizeof host)) == 0 ? last_name(host) : last_name(s.message_path);
    if (area.empty() || area == "." || area == "..") return false;
  }
  std::string dir = s.archive;
  while (dir.size() > 1 && is_separator(dir.back()) && dir[dir.size() - 2] != ':') dir.pop_back();
  const char sep = separator_of(s.archive);
  if (!is_separator(dir.back()) && dir.back() != ':') dir += sep;
  *out = dir + area + sep + s.archive_date;
  return true;
}

ArchiveRefusal prepare_archive(AreaRun& run, Plan* plan) {
  const RunSettings& s = run.settings;
  if (!s.archive) return {};
  std::string day;
  if (!archive_day_directory(s, &day)) return refusal(s.archive, "can't be made", ENAMETOOLONG);
  const bool real = !run.changes.dry_run();
  if (real) {
    std::string dir = parent_of(parent_of(day));
    if (have_directory(dir) != 0) return refusal(dir, "can't be made", errno);
    if (check_directory_writable(dir.c_str()) != 0) return refusal(dir, "can't be written", errno);
  }
  if (plan->deletions.empty()) return {};
  if (real) {
    for (const std::string& made : {parent_of(day), day})
      if (have_directory(made) != 0) return refusal(made, "can't be made", errno);
    if (check_directory_writable(day.c_str()) != 0) return refusal(day, "can't be written", errno);
  }

  ArchivePlan& archive = plan->archive;
  archive.directory = day;
  if (real) {
    char host[kHostPathMax];
    if (host_path_of(day.c_str(), host, int(sizeof host)) != 0) return refusal(day, "can't be written", errno);
    archive.recorded = host;
  }
  archive.names.clear();
  archive.names.reserve(plan->deletions.size());
  const char sep = separator_of(day.c_str());
  for (const PlannedMessage& d : plan->deletions) {
    char path[kMessagePathSize];
    std::string name;
    if (!message_file_path(s, d.old_number, path) || !name_on_disk(path, &name)) name = last_name(path);
    archive.names.push_back(name);
  }
  // The tests one after another, so that the directory is looked at once.
  // The deletions are of distinct numbers, so no two take one name.
  for (std::string& name : archive.names) {
    int nth = 0;
    while (name_exists((day + sep + suffixed(name, nth)).c_str())) ++nth;
    name = suffixed(name, nth);
  }
  plan->flags |= kPlanArchive;
  if (!real) return {};

  // A file on the archive's file system is linked and needs no room; any
  // other is copied, in whole blocks.
  FileSystemSpace space;
  if (file_system_space(day.c_str(), &space) != 0) return refusal(day, "can't be written", errno);
  uint64_t needed = 0;
  for (const PlannedMessage& d : plan->deletions) {
    if ((d.flags & kPlanHasFile) && d.file.device == space.device) continue;
    char path[kMessagePathSize];
    if (!message_file_path(s, d.old_number, path)) continue;
    const int handle = open_file(path, OpenMode::read);
    const long length = handle >= 0 ? file_length(handle) : 0;
    if (handle >= 0) close_file(handle);
    if (length > 0) needed += (uint64_t(length) + space.block - 1) / space.block * space.block;
  }
  if (needed > space.available) {
    char what[96];
    std::snprintf(what, sizeof what, "has too little room (%llu bytes needed, %llu free)",
                  static_cast<unsigned long long>(needed), static_cast<unsigned long long>(space.available));
    return refusal(day, what, 0);
  }
  return {};
}

ArchiveKeeper::ArchiveKeeper(AreaRun& run, const Plan& plan, bool resuming)
    : run_(run), plan_(plan), resuming_(resuming) {
  if (!run.changes.dry_run()) space_known_ = file_system_space(plan.archive.directory.c_str(), &space_) == 0;
}

std::string ArchiveKeeper::target(size_t k) const {
  const std::string& dir = plan_.archive.directory;
  return dir + separator_of(dir.c_str()) + plan_.archive.names[k];
}

// The bytes go to a name of the run's own first, synced there, and get the
// archive's name only when whole: a copy cut short is never taken for a
// kept file.
int ArchiveKeeper::copy(const char* path, const std::string& to) {
  const std::string temp = temp_name(to);
  const int in = open_file(path, OpenMode::read);
  if (in < 0) return -1;
  const int out = create_file_like(temp.c_str(), OpenMode::create_write_only, nullptr);
  bool whole = out >= 0;
  std::vector<uint8_t> buffer(64 * 1024);
  while (whole) {
    const long got = read_file(in, buffer.data(), long(buffer.size()));
    if (got <= 0) {
      whole = got == 0;
      break;
    }
    whole = write_file(out, buffer.data(), got) == got;
  }
  int error = errno;
  if (out >= 0) {
    if (whole && sync_file(out) != 0) whole = false, error = errno;
    if (close_file(out) != 0 && whole) whole = false, error = errno;
  }
  close_file(in);
  if (whole && rename_file(temp.c_str(), to.c_str()) == 0) return 0;
  if (whole) error = errno;
  if (out >= 0) delete_file(temp.c_str());
  errno = error;
  return -1;
}

int ArchiveKeeper::keep(size_t k, const char* path) {
  const std::string to = target(k);
  if (run_.changes.describe_change("Would archive %s to %s\n", path, to.c_str())) return 0;
  const PlannedMessage& d = plan_.deletions[k];
  if (resuming_ && name_exists(to.c_str())) {
    // Made by the run this one completes, before it could delete the
    // original; anything else is not the archive's to replace.
    FileIdentity id;
    if (((d.flags & kPlanHasFile) && file_identity(to.c_str(), &id) == 0 && id == d.file) ||
        same_bytes(path, to.c_str())) {
      // A rename made by a link and an unlink may have been cut between
      // the two: the copy's own name goes too.
      const std::string temp = temp_name(to);
      if (name_exists(temp.c_str()) && delete_file(temp.c_str()) != 0) return -1;
      return 0;
    }
    errno = EEXIST;
    return -1;
  }
  if ((d.flags & kPlanHasFile) && space_known_ && d.file.device == space_.device) {
    if (link_file(path, to.c_str()) == 0) return 0;
    // One device that is still two file systems (a subvolume, a bind
    // mount): copied as from any other.
    if (errno != EXDEV && errno != EPERM) return -1;
  }
  return copy(path, to);
}

int ArchiveKeeper::commit() { return run_.changes.commit_names(plan_.archive.directory.c_str()); }

void ArchiveKeeper::drop(size_t k) {
  if (run_.changes.dry_run()) return;
  delete_file(target(k).c_str());
}
