// The two halves of one area's run, which a run of one area makes once and
// a run over many areas makes for each: settling its settings and its
// maintenance.
#pragma once

#include "app/app.h"
#include "app/area_journal.h"
#include "core/area_run.h"
#include "core/kelpie.h"
#include "core/plan.h"
#include "hostfiles/hostfiles.h"

// What the steps below give when the run goes on.
constexpr int kGoOn = -1;
// What AreaMaintenance::run gives when the area waits for a pass over
// USER.DAT shared with other areas.
constexpr int kUserFilePending = -2;

// After a hold of the run's area that failed (errno set): kGoOn when the
// run goes on (the directory cannot be opened, and the run that reads it
// says so), or the exit code after saying why (another run holds it: 10).
int answer_failed_hold(AreaRun& run);

// The settings of the area that the line names (its one bare argument),
// from the long options and the grammar's first pass to the test of the
// message directory, saying into `output` what a run prints on the way: kGoOn with
// `settings` complete, or the exit code the run ends with. The one place a
// run's settings are put together, for a run of one area and for each area
// of a run over many.
// With `stored` given, a -W says there whether it stored the record and
// whether it made KELPIE.DAT, and leaves the hint on a new file to the
// caller.
struct StoredParameters {
  bool stored = false;
  bool made_file = false;
};
int settle_area(Output& output, RunSettings& settings, const LongOptions& options, int argc, char** argv,
                StoredParameters* stored = nullptr);

// The maintenance of one area, from the journal of an interrupted run to
// the last pointer file; the area is held from the start to the end of the
// AreaRun's change layer (Changes::release_area).
class AreaMaintenance {
 public:
  // `user_file_later`: USER.DAT waits for a pass that the caller makes for
  // many areas at once (SystemFileSteps), and run() gives kUserFilePending.
  AreaMaintenance(AreaRun& run, bool user_file_later);
  AreaMaintenance(const AreaMaintenance&) = delete;
  AreaMaintenance& operator=(const AreaMaintenance&) = delete;

  // The exit code the area's run ends with (before the rule that a noted
  // failure turns 0 into 11), or kUserFilePending.
  int run();
  // After the shared pass, with its result for this area: the rest of the
  // pointer files and the journal; the exit code as run() gives it.
  int finish(PointerUpdate user);
  SystemFileSteps& steps() { return steps_; }
  // With --archive and no --log: one line on standard error, how many
  // messages were archived and where (the log has them as fields).
  void report_archive() const;

 private:
  int finish_pointers(const PlanSteps::Moved& moved);

  AreaRun& run_;
  SystemFileSteps steps_;
  AreaJournal journal_;
  Plan plan_;
  bool renumber_failed_ = false;  // a deletion, rename or rewrite failed
  bool archive_prepared_ = false;  // the run got as far as its archive
};
