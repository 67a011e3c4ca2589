// The journal of a renumbering run: the plan recorded before the first
// change, and the completion of an interrupted run from it.
#include "app/area_journal.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/changes.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/platform.h"

namespace {

// LREAD.DAT's records go from the file into the journal a piece at a time,
// twice: once for the checksum, once for the writing.
struct LreadRecords {
  int handle = -1;
  uint32_t records = 0;
  bool read(uint8_t* bytes, size_t size) const {
    for (size_t done = 0; done < size;) {
      long got = read_file(handle, bytes + done, long(size - done));
      if (got <= 0) return false;
      done += size_t(got);
    }
    return true;
  }
  bool rewind() const { return handle < 0 || seek_file(handle, 0, SeekFrom::start) == 0; }
  ~LreadRecords() {
    if (handle >= 0) close_file(handle);
  }
};

// Whether carrying the plan out changes anything a journal must answer for:
// a file known by its identity deleted, a header rewritten, a name changed,
// the pointers moved.
bool plan_changes_anything(const Plan& plan) {
  for (const PlannedMessage& d : plan.deletions)
    if (d.flags & kPlanHasFile) return true;
  for (const PlannedMessage& m : plan.positions)
    if ((m.flags & kPlanRewrite) || moves(m)) return true;
  return (plan.flags & kPlanPointers) != 0;
}

}  // namespace

AreaJournal::AreaJournal(AreaRun& run) : run_(run) {
  const char* dir = run.settings.message_path;
  std::snprintf(journal_, sizeof journal_, "%s%s", dir, kJournalName);
  std::snprintf(temp_, sizeof temp_, "%s%s", dir, kJournalTempName);
  std::snprintf(directory_, sizeof directory_, "%s.", dir);
}

Status AreaJournal::refuse() const {
  run_.output.out("Journal %s does not match the area; nothing changed\n", journal_);
  return Status::end_run(kExitJournalMismatch);
}

Status AreaJournal::complete_interrupted(PlanSteps& steps) {
  Changes& changes = run_.changes;
  // A journal not yet renamed into place was written before the first
  // change of its run: nothing needs finishing.
  if (changes.exists_as_planned(temp_)) changes.delete_or_describe(temp_);
  if (!changes.exists_as_planned(journal_)) return Status::go_on();
  if (changes.describe_change("Would complete the interrupted run recorded in %s\n", journal_))
    return Status::end_run(kExitDone);

  std::vector<uint8_t> bytes;
  Plan plan;
  if (!read_whole_file(journal_, &bytes, false) || !decode_journal(bytes.data(), bytes.size(), &plan)) return refuse();
  if (!journal_fits_area(run_.settings, plan)) return refuse();
  run_.output.out("Completing the interrupted run recorded in %s\n", journal_);
  // What the completion does is counted as this run's own: the run it
  // completes never logged it.
  run_.counts.completed = true;
  const PlanExecutor::Carried carried = PlanExecutor(run_, plan, steps, ExecuteMode::resuming).carry_out();
  if (!carried.pointers.status.ok()) return carried.pointers.status;
  bool done = carried.renumbered && carried.pointers.failed == 0;
  done = done && let_go(bytes.data(), plan.flags);
  if (!done) {
    run_.note_failure();
    return Status::end_run(kExitDone);
  }
  return Status::go_on();
}

bool AreaJournal::record(Plan* plan) {
  written_ = false;
  // A refused renumbering renames nothing, and each deletion is whole,
  // unless it keeps the file first (--archive).
  if (plan->refused && !(plan->flags & kPlanArchive)) return true;
  LreadRecords lread;
  if (plan->flags & kPlanPointers) {
    char source[kNameSize];
    record_pointer_files(run_, plan, source, sizeof source);
    if (source[0]) {
      lread.handle = open_file(source, OpenMode::read);
      const long length = lread.handle >= 0 ? file_length(lread.handle) : -1;
      if (length >= 0 && length / 8 <= 0xFFFFFFFF) {
        lread.records = uint32_t(length / 8);
      } else {
        plan->flags = uint16_t(plan->flags & ~kPlanLread);  // the rebuild will fail as well
      }
    }
  }
  if (!plan_changes_anything(*plan)) return true;

  // The journal knows a deletion by its file; one whose identity could not
  // be taken is made by the run alone.
  std::vector<PlannedMessage> all_deletions;
  bool unknown = false;
  for (const PlannedMessage& d : plan->deletions) unknown = unknown || !(d.flags & kPlanHasFile);
  std::vector<std::string> all_names;
  if (unknown) {
    all_deletions = plan->deletions;
    all_names = plan->archive.names;
    std::vector<PlannedMessage> known;
    std::vector<std::string> known_names;
    for (size_t k = 0; k < all_deletions.size(); ++k) {
      if (!(all_deletions[k].flags & kPlanHasFile)) continue;
      known.push_back(all_deletions[k]);
      if (k < all_names.size()) known_names.push_back(all_names[k]);
    }
    plan->deletions.swap(known);
    plan->archive.names.swap(known_names);
  }

  // Records that cannot be read are left out, as the rebuild will fail as
  // well; records that changed between the two readings make the journal
  // fail.
  uint32_t records = lread.records;
  uint32_t seen = 0xFFFFFFFFu;  // the checksum of the records read
  const JournalSource source = [&lread, &seen](uint8_t* bytes, size_t size) {
    if (!lread.read(bytes, size)) return false;
    seen = journal_crc(seen, bytes, size);
    return true;
  };
  uint32_t checksum;
  bool written = true;
  if (!journal_checksum(*plan, records, source, &checksum)) {
    plan->flags = uint16_t(plan->flags & ~kPlanLread);
    records = 0;
    journal_checksum(*plan, 0, source, &checksum);
  } else if (!lread.rewind()) {
    written = false;
  }
  const uint32_t first_reading = seen;
  seen = 0xFFFFFFFFu;
  bool first = true;
  written = written && run_.changes.record_file_in_pieces(journal_, temp_, directory_, [&](const PieceWriter& write) {
    return put_journal(*plan, records, checksum, source,
                       [&](const uint8_t* bytes, size_t size) {
                         if (first) std::memcpy(header_, bytes, kJournalHeaderSize);
                         first = false;
                         return write(bytes, size);
                       }) &&
           (records == 0 || seen == first_reading);
  }) == 0;
  if (unknown) {
    plan->deletions.swap(all_deletions);
    plan->archive.names.swap(all_names);
  }
  // The recorded pointers are the journal's alone: the run that made the
  // plan moves the pointers the files hold.
  std::vector<uint16_t>().swap(plan->lastread);
  std::vector<uint16_t>().swap(plan->user_words);
  std::vector<uint8_t>().swap(plan->lread);
  if (!written) return false;
  flags_ = plan->flags;
  written_ = true;
  return true;
}

// The pointer files are done and on disk; the journal stays for changes
// that are not. A later run must not move the pointers again from their old
// values: users may have moved them meanwhile. Only the header's flags and
// checksum change, in one write; a write cut short leaves a journal that no
// run applies. False when the write failed.
bool AreaJournal::forget_pointers(uint8_t* header, uint16_t flags) {
  if (!(flags & kPlanPointers)) return true;
  Changes& changes = run_.changes;
  change_journal_flags(header, uint16_t(flags & ~kPlanPointers));
  int handle = changes.open_for_update(journal_);
  const bool written = handle >= 0 &&
                       changes.update_at(handle, 0, header, long(kJournalHeaderSize)) == long(kJournalHeaderSize) &&
                       changes.commit_update(handle) == 0;
  if (handle >= 0) close_file(handle);
  return written;
}

// The renames and the pointer files reach the disk before the journal goes;
// when it cannot go, it stays without the pointers, which are done.
bool AreaJournal::let_go(uint8_t* header, uint16_t flags) {
  Changes& changes = run_.changes;
  if (changes.commit_names(directory_) == 0 && changes.drop_recorded_file(journal_, directory_) == 0) return true;
  if (changes.exists_as_planned(journal_)) forget_pointers(header, flags);
  return false;
}

void AreaJournal::finish(bool keep, bool pointers_kept) {
  if (!written_) return;
  if (keep && !pointers_kept) {
    if (!forget_pointers(header_, flags_)) run_.note_failure();
    flags_ = uint16_t(flags_ & ~kPlanPointers);
  }
  if (keep) return;
  if (!let_go(header_, flags_)) run_.note_failure();
  written_ = false;
}
