// A renumbering run recorded in the area's journal before its first change,
// so that a run ended part way is finished by the next one exactly as it
// would have finished itself: the journal holds the run's plan as it is, and
// the next run carries it out with the same executor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/area_run.h"
#include "core/execute.h"
#include "core/journal.h"
#include "core/plan.h"

class AreaJournal {
 public:
  explicit AreaJournal(AreaRun& run);

  // Before the scan: deletes a journal left half written, and finishes the
  // run a whole journal records (or, in a dry run, says it would and ends
  // the run with 0). Ends the run with kExitJournalMismatch when the journal
  // does not match the area, and (through the failure noted) with
  // kExitChangeFailed when a change it records cannot be made.
  Status complete_interrupted(PlanSteps& steps);

  // Before the first deletion of a renumbering run: records `plan`, with the
  // pointer files as they are now. False when the journal cannot be written;
  // nothing has changed then.
  bool record(Plan* plan);
  // The journal's path as printed.
  const char* path() const { return journal_; }
  // True when the journal of this run records the pointer files of `flags`
  // (kPlanLastread, kPlanUser, kPlanLread).
  bool records(uint16_t flags) const { return written_ && (flags_ & flags) != 0; }
  // After the last change: the journal goes unless `keep` (a change it
  // records failed, so the next run redoes it). `pointers_kept`: the pointer
  // files are not all done, so the next run moves them too.
  void finish(bool keep, bool pointers_kept);

 private:
  static constexpr size_t kNameSize = kPathChars + 2 + 16;
  Status refuse() const;
  bool forget_pointers(uint8_t* header, uint16_t flags);
  bool let_go(uint8_t* header, uint16_t flags);

  AreaRun& run_;
  char journal_[kNameSize];
  char temp_[kNameSize];
  char directory_[kNameSize];  // the message directory, for its sync
  uint16_t flags_ = 0;         // the journal's flags once written
  uint8_t header_[kJournalHeaderSize] = {};  // its first bytes as written
  bool written_ = false;
};
