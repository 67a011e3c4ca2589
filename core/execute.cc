// Carrying a plan out. Every change goes through the run's change layer, so a
// dry run describes each at the one place where it would be made.
#include "core/execute.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "core/archive.h"

Whereabouts find_survivor(const RunSettings& s, const PlannedMessage& m) {
  Whereabouts w;
  char path[kMessagePathSize];
  FileIdentity id;
  if (message_file_path(s, m.old_number, path) && file_identity(path, &id) == 0) w.at_old = id == m.file;
  if (!moves(m)) return w;
  if (message_file_path(s, m.new_number, path) && file_identity(path, &id) == 0) {
    w.at_new = id == m.file;
    w.new_taken = !w.at_new;
    w.other = id;
  }
  return w;
}

bool PlanExecutor::deletion_failed(int16_t number) const {
  return std::binary_search(failed_deletions_.begin(), failed_deletions_.end(), number);
}

bool PlanExecutor::survivor_numbered(int16_t number) const {
  return std::binary_search(survivors_.begin(), survivors_.end(), number);
}

bool PlanExecutor::file_to_delete(const PlannedMessage& d, char (&path)[kMessagePathSize]) const {
  if (fresh()) return message_file_path(run_.settings, d.old_number, path);
  // A name that no longer holds the file is one a survivor may have been
  // renamed into.
  FileIdentity id;
  return message_file_path(run_.settings, d.old_number, path) && file_identity(path, &id) == 0 && id == d.file;
}

// Every file to delete is kept in the archive, and the archive made
// durable, before the first of them goes. `kept` tells, by deletion, which
// may go. False when the executor stops.
bool PlanExecutor::keep_files(ArchiveKeeper& keeper, std::vector<bool>* kept) {
  kept->assign(plan_.deletions.size(), false);
  bool failed = false;
  for (size_t k = 0; k < plan_.deletions.size(); ++k) {
    char path[kMessagePathSize];
    if (!file_to_delete(plan_.deletions[k], path)) continue;
    if (keeper.keep(k, path) == 0) {
      (*kept)[k] = true;
      continue;
    }
    const int error = errno;
    const std::string target = keeper.target(k);
    run_.output.out("Can't archive %s to %s\n", path, target.c_str());
    if (!failed) run_.output.reason(error == EEXIST ? target.c_str() : path, error);
    failed = true;
    run_.note_failure();
    if (!fresh()) return false;
  }
  if (keeper.commit() == 0) return true;
  const int error = errno;
  run_.output.out("Can't archive to %s\n", plan_.archive.directory.c_str());
  run_.output.reason(plan_.archive.directory.c_str(), error);
  run_.note_failure();
  if (!fresh()) return false;
  // Not durable: nothing goes, and nothing stays kept twice.
  for (size_t k = 0; k < kept->size(); ++k)
    if ((*kept)[k]) keeper.drop(k);
  kept->assign(kept->size(), false);
  return true;
}

bool PlanExecutor::delete_files() {
  const bool talk = fresh() && run_.talk();
  const bool archive = (plan_.flags & kPlanArchive) != 0;
  std::optional<ArchiveKeeper> keeper;
  std::vector<bool> kept;
  if (archive && !keep_files(keeper.emplace(run_, plan_, !fresh()), &kept)) return false;
  for (size_t k = 0; k < plan_.deletions.size(); ++k) {
    const PlannedMessage& d = plan_.deletions[k];
    char path[kMessagePathSize];
    if (talk) run_.output.out("Kill %5d\r", d.old_number);
    if (!file_to_delete(d, path)) continue;
    if (archive && !kept[k]) {
      if (fresh()) failed_deletions_.push_back(d.old_number);
      continue;
    }
    if (run_.changes.delete_or_describe(path) == 0) {
      ++run_.counts.deleted;
      if (archive) ++run_.counts.archived;
      continue;
    }
    // A file that is gone counts as deleted.
    const int error = errno;
    if (fresh() && error == ENOENT) continue;
    // One reason serves: an area that refuses one deletion refuses them all.
    if (failed_deletions_.empty()) {
      run_.report_failure("Can't delete", path, error);
    } else {
      run_.output.out("Can't delete %s\n", path);
      run_.note_failure();
    }
    if (!fresh()) return false;
    // The message stays in the area alone.
    if (archive) keeper->drop(k);
    failed_deletions_.push_back(d.old_number);
  }
  if (talk) run_.output.out("\n");
  return true;
}

// After the deletions, a name a survivor moves into may hold only a survivor
// renamed away before, or a message whose deletion failed, which the rename
// clears. Anything else got there since the plan was made (another process
// filed a message under a number just freed) and is in the way.
bool PlanExecutor::find_obstacle_after_deletions(char (&reason)[80]) const {
  for (const PlannedMessage& m : plan_.positions) {
    if (!moves(m) || survivor_numbered(m.new_number)) continue;
    char path[kMessagePathSize];
    if (message_file_path(run_.settings, m.new_number, path) && run_.changes.exists_as_planned(path) &&
        !deletion_failed(m.new_number)) {
      std::snprintf(reason, sizeof reason, "unreadable message %d is in the way", m.new_number);
      return true;
    }
  }
  return false;
}

// Position 1 of an echomail area keeps its name, 1.MSG, and gets the reply
// words of position 1. The run that made the plan opens it even when its
// links are unknown (it could not be read in the scan), to report it.
void PlanExecutor::keep_first_message(const PlannedMessage& m) {
  const bool known = (m.flags & kPlanRewrite) != 0;
  if (!known && !fresh()) return;
  char path[kMessagePathSize];
  if (!message_file_path(run_.settings, 1, path)) return;
  const int failures = run_.failures;
  steps_.rewrite_links(run_, path, m.reply_to, m.next_reply, known);
  if (!known) read_failures_ += run_.failures - failures;
}

// Renames a survivor to its new name; false when it keeps its old one.
// From a journal the survivor is first looked for where it lies now, and
// what an earlier run made is passed over.
bool PlanExecutor::move(const PlannedMessage& m, const char* new_path) {
  char old_path[kMessagePathSize];
  if (!message_file_path(run_.settings, m.old_number, old_path)) return fresh();  // passed over, as a fresh run ever did
  Changes& changes = run_.changes;
  if (!fresh()) {
    if (!(m.flags & kPlanHasFile)) return true;
    const Whereabouts w = find_survivor(run_.settings, m);
    // A rename that fell back to a link and was cut short before the unlink
    // leaves the file under both names: the old one goes.
    if (w.at_old && w.at_new) {
      if (changes.delete_or_describe(old_path) == 0) return true;
      run_.report_failure("Can't delete", old_path, errno);
      return false;
    }
    if (!w.at_old) return true;  // renamed before
  }
  const bool talk = fresh() && run_.talk();
  if (talk) run_.output.out("\r%5d -> %5d", m.old_number, m.new_number);
  if (changes.rename_or_describe(old_path, new_path) != 0) {
    int error = errno;
    bool moved = false;
    // The name still holds a message whose deletion failed (only a fresh
    // run goes on past one), which no survivor is: it goes now, to make
    // room. With an archive it stays: it was not kept, and nothing goes
    // unkept.
    if (!(plan_.flags & kPlanArchive) && deletion_failed(m.new_number) && !survivor_numbered(m.new_number)) {
      if (changes.delete_or_describe(new_path) == 0) ++run_.counts.deleted;
      moved = changes.rename_or_describe(old_path, new_path) == 0;
      if (!moved) error = errno;
    }
    if (!moved) {
      // Renumbering stops at the message that keeps its old name: a pointer
      // moved past it would name another message.
      run_.output.out("Could not rename %s to %s\n", old_path, new_path);
      run_.output.reason(error == EEXIST ? new_path : old_path, error);
      run_.note_failure();
      if (talk) run_.output.out("\n");
      return false;
    }
  }
  ++run_.counts.renamed;
  return true;
}

RenumberEnd PlanExecutor::renumber() {
  const RunSettings& s = run_.settings;
  // The survivors' old numbers are searched at every rename that meets a
  // file, so they are sorted once (a plan from a journal may come in any
  // order).
  survivors_.clear();
  survivors_.reserve(plan_.positions.size());
  for (const PlannedMessage& m : plan_.positions) survivors_.push_back(m.old_number);
  std::sort(survivors_.begin(), survivors_.end());
  if (fresh()) {
    if (!s.quiet)
      run_.output.out("Renumbering %sMessages........\n", (s.params.option_flags & kFlagRelink) ? "& Relinking " : "");
    char reason[80];
    const char* refusal = plan_.refused ? plan_.reason : find_obstacle_after_deletions(reason) ? reason : nullptr;
    if (refusal) {
      run_.output.out("Renumbering skipped: %s\n", refusal);
      return RenumberEnd::refused;
    }
  }
  const int failures = run_.failures;
  for (const PlannedMessage& m : plan_.positions) {
    if (m.flags & kPlanInPlace) {
      keep_first_message(m);
      continue;
    }
    char new_path[kMessagePathSize];
    if (!message_file_path(s, m.new_number, new_path)) {
      if (fresh()) continue;
      return RenumberEnd::stopped;
    }
    if (m.old_number != m.new_number && !move(m, new_path)) return RenumberEnd::stopped;
    if (m.flags & kPlanRewrite) steps_.rewrite_links(run_, new_path, m.reply_to, m.next_reply, true);
  }
  if (fresh() && run_.talk()) run_.output.out("\n");
  // A header that could not be rewritten keeps the journal's pointers for
  // the next run, which rewrites it.
  if (!fresh() && run_.failures != failures) return RenumberEnd::stopped;
  return RenumberEnd::done;
}

PlanSteps::Moved PlanExecutor::move_pointers() {
  if (!(plan_.flags & kPlanPointers)) return {};
  return steps_.move_pointers(run_, plan_, !fresh());
}

PlanExecutor::Carried PlanExecutor::carry_out() {
  Carried carried;
  const int failures = run_.failures;
  const auto before_pointers = [&] {
    carried.failures = run_.failures - failures;
    carried.read_failures = read_failures_;
  };
  if (!delete_files()) {
    carried.end = RenumberEnd::stopped;
    before_pointers();
    return carried;
  }
  if (!fresh() || plan_.renumber) carried.end = renumber();
  carried.renumbered = (!fresh() || plan_.renumber) && carried.end == RenumberEnd::done;
  before_pointers();
  if (carried.renumbered) carried.pointers = move_pointers();
  return carried;
}
