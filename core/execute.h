// The one executor of a plan: the deletions, then the renames in ascending
// order with each header's new reply words, then the pointer files. The run
// that made the plan and the run that completes it from its journal go
// through the same steps in the same order; what differs is what a step may
// take for granted (see ExecuteMode).
#pragma once

#include <cstdint>
#include <vector>

#include "core/area_run.h"
#include "core/plan.h"

class ArchiveKeeper;

// The steps of a plan that the files above this layer know how to make.
class PlanSteps {
 public:
  virtual ~PlanSteps() = default;
  // Replaces the two reply words of the header of the message file at
  // `path`; with `links_known` false the header is only read (a failure is
  // reported as ever) and keeps its own words.
  virtual void rewrite_links(AreaRun& run, const char* path, int16_t reply_to, int16_t next_reply,
                             bool links_known) = 0;
  // Moves the pointers of the pointer files through the plan's old and new
  // numbers; with `recorded`, from the values the plan recorded, in the
  // files it recorded. The kPlanLastread, kPlanUser and kPlanLread bits of
  // the files whose update failed; a status that ends the run when the
  // update could not even begin.
  struct Moved {
    uint16_t failed = 0;
    Status status = Status::go_on();
  };
  virtual Moved move_pointers(AreaRun& run, const Plan& plan, bool recorded) = 0;
};

// Where a survivor of a journal lies now, by its file's identity.
struct Whereabouts {
  bool at_old = false;
  bool at_new = false;
  bool new_taken = false;  // another file holds the new name
  FileIdentity other;      // that file
};
Whereabouts find_survivor(const RunSettings& settings, const PlannedMessage& m);

enum class ExecuteMode {
  // The run that made the plan: every file is where its scan found it, and
  // the run goes past a change that fails where nothing depends on it.
  fresh,
  // From a journal: each step first looks at where its file is now and
  // passes over what is already made, and the first failure stops it.
  resuming,
};

enum class RenumberEnd {
  done,
  refused,  // renumbering would lose a message: nothing renamed or rewritten
  stopped,  // a change failed part way; the journal stays for the next run
};

class PlanExecutor {
 public:
  PlanExecutor(AreaRun& run, const Plan& plan, PlanSteps& steps, ExecuteMode mode)
      : run_(run), plan_(plan), steps_(steps), mode_(mode) {}

  // What carrying the plan out came to.
  struct Carried {
    // How the renames ended: refused (a fresh run only, nothing renamed) or
    // stopped (a change failed and the executor stopped there: the pointer
    // files stay as they are). Done, too, when the plan renumbers nothing.
    RenumberEnd end = RenumberEnd::done;
    bool renumbered = false;  // the renames and rewrites were all made: the pointer files were moved
    int failures = 0;         // noted before the pointer files, read failures included
    int read_failures = 0;    // of them, those that changed nothing (read_failures())
    PlanSteps::Moved pointers;  // the pointer files, once renumbered
  };
  // The whole plan, for the run that made it and for the one that completes
  // it alike: the deletions, then (when the plan renumbers: a fresh run's
  // plan when it was asked to, a journal's always) the renames with each
  // header's new reply words, then the pointer files.
  Carried carry_out();

  // Its steps one at a time, for the tests that look at each.
  // The plan's deletions. False when one failed and the executor stops.
  bool delete_files();
  // The renames and header rewrites.
  RenumberEnd renumber();
  // The pointer files, when the plan moves them.
  PlanSteps::Moved move_pointers();

  // Failures that changed nothing: the header of an echomail 1.MSG whose
  // links are unknown, read only to report it.
  int read_failures() const { return read_failures_; }

 private:
  bool fresh() const { return mode_ == ExecuteMode::fresh; }
  bool file_to_delete(const PlannedMessage& d, char (&path)[kMessagePathSize]) const;
  bool keep_files(ArchiveKeeper& keeper, std::vector<bool>* kept);
  bool deletion_failed(int16_t number) const;
  bool survivor_numbered(int16_t number) const;
  bool find_obstacle_after_deletions(char (&reason)[80]) const;
  void keep_first_message(const PlannedMessage& m);
  bool move(const PlannedMessage& m, const char* new_path);

  AreaRun& run_;
  const Plan& plan_;
  PlanSteps& steps_;
  const ExecuteMode mode_;
  std::vector<int16_t> failed_deletions_;  // ascending, as the deletions go
  std::vector<int16_t> survivors_;         // the survivors' old numbers, ascending (renumber)
  int read_failures_ = 0;
};
