// --check and --repair: the area read whole and its defects printed one to a
// line; a repair then carries out, through the executor and under a journal
// as a run does, the plan that mends those with one safe answer.
#include "app/check_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/area_journal.h"
#include "app/one_area.h"
#include "app/run_log.h"
#include "core/execute.h"
#include "core/journal.h"
#include "core/kelpie.h"
#include "core/output.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/check.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

// What the repair's own run says goes into the area's output as it is said.
struct IntoOutput final : OutputWriter {
  explicit IntoOutput(Output& output) : to(output) {}
  void write(bool error, const char* text, size_t size) override {
    if (error) {
      to.error("%.*s", int(size), text);
    } else {
      to.put(text, size);
    }
  }
  Output& to;
};

// The shared hold of a check, let go however the area's check ends.
struct SharedHold {
  int handle = -1;
  ~SharedHold() {
    if (handle >= 0) close_file(handle);
  }
};

// A repair that changes the area holds it alone, as a run does; a check
// (and a repair that only describes) holds it with other readers, so that
// no run changes it meanwhile.
int hold_area(AreaRun& run, bool alone, SharedHold* shared) {
  const char* path = run.settings.message_path;
  int held;
  if (alone) {
    held = run.changes.hold_area(path);
  } else {
    shared->handle = hold_directory_shared(path);
    held = shared->handle >= 0 ? 0 : -1;
  }
  if (held == 0) return kGoOn;
  // As for a run: a directory that cannot be opened cannot be read either,
  // which the walk reports.
  return answer_failed_hold(run);
}

void print_finding(Output& output, const std::string& area, const Finding& f) {
  output.out("%s %s %s %s\n", f.keyword, area.c_str(), f.file.c_str(), f.detail.c_str());
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

// The walk: message files, then pointer files. False when the directory
// could not be read (said so).
bool walk_area(AreaRun& run, AreaCheck* check) {
  const RunSettings& s = run.settings;
  check_message_area(s, check);
  if (check->directory_unreadable) {
    run.output.out("Can't read directory %s\n", s.message_path);
    return false;
  }
  check_pointer_files(s, check);
  run.counts.found = check->found;
  return true;
}

// Files that could not be read were not checked: the area is not known to
// be sound, and the run says so as a failure.
void report_unread(AreaRun& run, const AreaCheck& check) {
  for (const UnreadFile& u : check.unread) run.report_failure("Can't read", u.path.c_str(), u.error);
}

// Carries out the plan that mends `check`'s findings: true when every
// change was made (or, in a dry run, described).
bool mend(AreaRun& run, const AreaCheck& check, Status* status) {
  const RunSettings& s = run.settings;
  bool user = false, lread = false;
  for (const Finding& f : check.findings) {
    user = user || f.mend == Finding::Mend::user;
    lread = lread || f.mend == Finding::Mend::lread;
  }
  // The pointer files with nothing to mend stay out of the plan (LASTREAD
  // is rewritten as it is), and the executor's progress lines, which speak
  // of renumbering, stay unprinted.
  RunSettings settings = s;
  settings.quiet = true;
  settings.no_user_file = s.no_user_file || !user;
  settings.release_120 = s.release_120 && lread;
  IntoOutput into{run.output};
  AreaRun mending(settings, &into);
  Plan plan = plan_repair(check);
  AreaJournal journal(mending);
  SystemFileSteps steps;
  bool done = false;
  if (!journal.record(&plan)) {
    const int error = errno;
    mending.output.out("Repair skipped: %s can't be written\n", journal.path());
    mending.output.reason(journal.path(), error);
    mending.note_failure();
  } else {
    const PlanExecutor::Carried carried = PlanExecutor(mending, plan, steps, ExecuteMode::fresh).carry_out();
    const bool renumbered = carried.renumbered;
    const bool rewrites_failed = carried.failures != 0;
    const PlanSteps::Moved& moved = carried.pointers;
    if (!moved.status.ok()) {
      *status = moved.status;
    } else if (renumbered) {
      const bool pointers_failed = journal.records(moved.failed);
      journal.finish(rewrites_failed || pointers_failed, pointers_failed);
    }
    done = renumbered && moved.status.ok() && mending.failures == 0;
  }
  RunCounts& c = run.counts;
  c.relinked += mending.counts.relinked;
  c.lastread_changed = mending.counts.lastread_changed;
  c.user_changed = mending.counts.user_changed;
  c.lread_changed = mending.counts.lread_changed;
  run.failures += mending.failures;
  return done;
}

}  // namespace

int check_area(AreaRun& run, const char* named) {
  const RunSettings& s = run.settings;
  const bool repair = s.repair;
  const std::string area = log_word(named);
  run.counts.findings = 0;
  if (repair) run.counts.mended = 0;
  SharedHold shared;
  if (int code = hold_area(run, repair && !s.dry_run, &shared); code != kGoOn) return code;
  if (!s.quiet) run.output.out("Checking messages in %s\n", s.message_path);

  int findings = 0, mended = 0;
  char journal_path[sizeof s.message_path + 16];
  std::snprintf(journal_path, sizeof journal_path, "%s%s", s.message_path, kJournalName);
  if (path_exists(journal_path)) {
    ++findings;
    print_finding(run.output, area, {"journal-pending", s.message_path, std::string(kJournalName) + " holds a run that was interrupted"});
  }
  const auto summary = [&](int code) {
    run.counts.findings = findings;
    if (repair) run.counts.mended = mended;
    if (!repair) {
      run.output.out("Checked %s: %d finding%s\n", s.message_path, findings, plural(findings));
    } else {
      run.output.out("%s %s: %d finding%s, %d %s, %d left\n", s.dry_run ? "Would repair" : "Repaired", s.message_path,
                  findings, plural(findings), mended, s.dry_run ? "would be mended" : "mended", findings - mended);
    }
    return code;
  };
  // The interrupted run is completed first, exactly as the next run would
  // complete it; what the walk then finds is the area as that run left it.
  bool walk_only = !repair;
  if (repair) {
    SystemFileSteps steps;
    AreaJournal journal(run);
    Status completed = journal.complete_interrupted(steps);
    if (!completed.ok()) {
      // A dry run has said it would complete it; what would be left to mend
      // is known only then.
      if (!s.dry_run) return summary(completed.exit_code());
      walk_only = true;
    } else if (findings > 0) {
      ++mended;
    }
  }

  AreaCheck check;
  if (!walk_area(run, &check)) return summary(kExitNoDirectory);
  int mendable = 0;
  for (const Finding& f : check.findings) {
    print_finding(run.output, area, f);
    if (f.mend != Finding::Mend::none) ++mendable;
  }
  findings += int(check.findings.size());
  report_unread(run, check);

  Status status = Status::go_on();
  if (!walk_only && mendable > 0 && mend(run, check, &status)) mended += mendable;
  const int left = findings - (repair ? mended : 0);
  return summary(!status.ok() ? status.exit_code() : left > 0 ? kExitFindings : kExitDone);
}
