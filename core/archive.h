// --archive DIR: every message file a run deletes is first kept, byte for
// byte, as DIR/<area>/<YYYY-MM-DD>/<its name>, where <area> is the area's
// number (or the last name of its directory when it has none) and the date
// the run's. A name taken there already gets a suffix (12.MSG, 12-1.MSG,
// 12-2.MSG ...); nothing there is ever replaced.
//
// The names are chosen before the journal is written, and the journal
// records them, so that a run ended at any moment and finished by the next
// keeps every file once: the next run finds what it made under the names it
// chose and makes nothing twice. The kept files are made durable before the
// first original goes: on the file system of the area a second name (a hard
// link) is all a file needs, elsewhere it is copied, synced, and only then
// given its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/area_run.h"
#include "core/plan.h"
#include "platform/archive_files.h"

// The directory of the run's day under the archive, as the run names it:
// DIR, the area, the date, joined by DIR's own separator. False without
// --archive, or when the area's directory cannot be named.
bool archive_day_directory(const RunSettings& settings, std::string* out);

// Why a run with --archive is refused before its first change.
struct ArchiveRefusal {
  bool refused = false;
  std::string line;  // for standard output, ending in a newline
  std::string path;  // the path the host's reason is about
  int error = 0;     // the host's reason; 0 when the line says it all
};

// Before the journal is written: in a real run DIR is made when missing,
// and when the plan deletes anything the directories of the area and the
// day under it; they must be writable and, for the files that are copied
// (another file system), have room. Then every deletion gets its name
// there (plan->archive, kPlanArchive). A dry run makes nothing and names
// the files as the archive holds it now.
ArchiveRefusal prepare_archive(AreaRun& run, Plan* plan);

// The keeping of a plan's deletions, by the executor, in the run that made
// the plan and in the one that completes it from its journal alike.
class ArchiveKeeper {
 public:
  // `resuming`: the plan comes from a journal, and what its run kept may be
  // there already.
  ArchiveKeeper(AreaRun& run, const Plan& plan, bool resuming);

  // Keeps the file at `path`, deletion `k` of the plan, under its archive
  // name; durable once commit() returns 0. A name taken is never replaced
  // (EEXIST), but when resuming, one that holds the file, or a whole copy of
  // its bytes, counts as kept: the run ended before it could delete the
  // original. A dry run prints "Would archive %s to %s\n" instead. 0, or -1
  // with errno.
  int keep(size_t k, const char* path);
  // Makes the names given by keep() durable: 0, or -1 with errno.
  int commit();
  // The kept copy of deletion `k` goes again: its original stays.
  void drop(size_t k);
  // The path of deletion `k` in the archive.
  std::string target(size_t k) const;

 private:
  int copy(const char* path, const std::string& to);

  AreaRun& run_;
  const Plan& plan_;
  FileSystemSpace space_;
  bool space_known_ = false;
  const bool resuming_;
};
