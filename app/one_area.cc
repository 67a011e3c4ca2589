// One area's run: its settings put together from the line, then its
// maintenance in a fixed order. Each phase returns what it found; the
// callers (app/run.cc, app/whole_base.cc) end the run.
#include "app/one_area.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/app.h"
#include "app/console.h"
#include "app/area_journal.h"
#include "app/run_log.h"
#include "core/archive.h"
#include "core/area_run.h"
#include "core/execute.h"
#include "core/kelpie.h"
#include "core/plan.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {


void complete_echo_control_name(RunSettings& s) {
  // The command line has checked that the completed name fits its field.
  add_trailing_backslash(s.echo_control_name);
  std::strcat(s.echo_control_name, "ECHO.CTL");
}

// Looks an area named by directory or tag up in ECHO.CTL; the argument as
// typed is the tag, and only when it fits the tag's field.
void look_up_echo_area(Output& output, RunSettings& s) {
  if (std::strlen(s.message_path) <= size_t(kTagChars)) {
    std::strcpy(s.echo_tag, s.message_path);
  } else {
    s.echo_tag[0] = '\0';
  }
  add_trailing_backslash(s.message_path);
  s.area_number = find_echo_area(output, s.message_path, s.echo_tag, s.echo_control_name, s.quiet);
}

// The directory must exist; afterwards the path ends in exactly the
// backslash that the file names are appended to.
int check_message_directory(Output& output, RunSettings& s) {
  size_t length = std::strlen(s.message_path);
  if (length > 0 && s.message_path[length - 1] == '\\') s.message_path[--length] = '\0';
  errno = 0;
  if (!path_exists(s.message_path)) {
    // Not there, unless the host said otherwise.
    const int error = errno != 0 ? errno : ENOENT;
    output.out("Can't find path %s\n\n", s.message_path);
    // A drive that is not mapped has said so already.
    char host[4096];
    if (error != 0 && host_path_of(s.message_path, host, int(sizeof host), true) == 0)
      output.hint("%s: %s\n", host, std::strerror(error));
    return kExitNoDirectory;
  }
  s.message_path[length] = '\\';
  s.message_path[length + 1] = '\0';
  return kGoOn;
}

// One run per area: held from before the scan to the end of the area's
// run, so no other run reads the area while this one changes it.
int hold_message_area(AreaRun& run) {
  if (run.changes.hold_area(run.settings.message_path) == 0) return kGoOn;
  return answer_failed_hold(run);
}

void refuse_unwritable(Output& output, const char* path, int error) {
  output.out("Renumbering skipped: %s can't be written\n", path);
  output.reason(path, error);
}

// Renumbering that could not be carried through is not begun: before the
// first deletion, everything it will rewrite must be open to this process.
// `pointer_files`: what the host said of the pointer files, for the refusal
// without USER.DAT once the plan is made.
int refuse_unwritable_renumbering(AreaRun& run, const MessageTable* table, const ScanResult& scan,
                                  PointerFileObstacle* pointer_files) {
  RenumberPreview preview = renumber_preview(run.settings, table, scan.count);
  char path[kMessagePathSize];
  int error = 0;
  if (find_unwritable_in_area(run, table, scan, preview, path, &error)) {
    refuse_unwritable(run.output, path, error);
    return kExitRenumberRefused;
  }
  if (preview.highest == scan.highest) return kGoOn;  // no pointer moves
  const PointerFileObstacle& obstacle = *pointer_files = find_pointer_file_obstacle(run.settings);
  if (obstacle.kind != PointerFileObstacle::Kind::unwritable) return kGoOn;
  refuse_unwritable(run.output, obstacle.path, obstacle.error);
  return kExitRenumberRefused;
}

// A renumbering that moves the users' words needs USER.DAT: without it the
// words would stay on numbers that no longer hold their messages, and no
// later run could repair them. Asked once the plan is made, before the first
// change; a renumbering refused anyway, or one that moves no pointer, does
// not need it.
int refuse_without_user_file(AreaRun& run, const Plan& plan, const PointerFileObstacle& obstacle) {
  const RunSettings& settings = run.settings;
  if (plan.refused || !(plan.flags & kPlanPointers)) return kGoOn;
  if (obstacle.kind != PointerFileObstacle::Kind::no_user_file) return kGoOn;
  run.output.put("\nCouldn't find USER.DAT!!\n");
  char host[4096];
  const char* shown = host_path_of(obstacle.path, host, int(sizeof host), true) == 0 ? host : obstacle.path;
  // A line that names USER.DAT already is not told how to name it.
  const bool named = std::strcmp(settings.user_file, RunSettings().user_file) != 0;
  run.output.hint("%s: %s; nothing was changed. %s--no-user-file runs without one\n", shown,
             std::strerror(obstacle.error), named ? "" : "--user-file PATH names USER.DAT where it lies, ");
  return kExitRenumberRefused;
}

// An area known by its directory alone has no word of its own in USER.DAT:
// a renumbering that moves pointers leaves the users' words where they were,
// and the operator is told how to name the area so that they follow.
void note_user_words_left(AreaRun& run, const Plan& plan) {
  const RunSettings& s = run.settings;
  if (plan.refused || !(plan.flags & kPlanPointers) || s.area_number != -1 || s.no_user_file) return;
  if (!path_exists(s.user_file)) return;
  run.output.hint("the users' words in %s are not moved: %s is known by its directory alone; name the area by its "
                  "number (with -O) or by its ECHO.CTL tag (with -E) to move them\n",
                  s.user_file, s.message_path);
}

// --archive: the directories made and the names chosen, or the refusal
// before any change.
int prepare_archive_or_refuse(AreaRun& run, Plan* plan) {
  const ArchiveRefusal refusal = prepare_archive(run, plan);
  if (!refusal.refused) return kGoOn;
  run.output.put(refusal.line.c_str());
  if (refusal.error != 0) run.output.reason(refusal.path.c_str(), refusal.error);
  return kExitRenumberRefused;
}

int code_of(const Status& status) { return status.ok() ? kGoOn : status.exit_code(); }

}  // namespace

int answer_failed_hold(AreaRun& run) {
  const char* path = run.settings.message_path;
  if (errno == EWOULDBLOCK) {
    run.output.out("Area %s is in use by another run of KELPIE\n", path);
    return kExitAreaInUse;
  }
  // A directory that cannot be opened cannot be searched either, and the
  // scan ends the run for it before anything is changed; one in which not
  // even a lock file can be made is one in which no run changes anything.
  if (errno == EACCES || errno == EROFS || errno == ENOENT || errno == ENOTDIR) return kGoOn;
  run.output.error("Can't lock %s: %s\n", path, std::strerror(errno));
  return kExitChangeFailed;
}

AreaMaintenance::AreaMaintenance(AreaRun& run, bool user_file_later)
    : run_(run), steps_(user_file_later), journal_(run) {}

int AreaMaintenance::run() {
  AreaRun& run = run_;
  const RunSettings& s = run.settings;
  if (int code = hold_message_area(run); code != kGoOn) return code;
  AreaJournal& journal = journal_;
  if (int code = code_of(journal.complete_interrupted(steps_)); code != kGoOn) return code;
  if (!s.quiet) run.output.out("Checking messages in %s\n", s.message_path);

  std::unique_ptr<MessageEntry[]> entries(new (std::nothrow) MessageEntry[size_t(s.max_messages)]());
  if (!entries) {
    run.output.out("Unable to allocate space for %d messages\n", s.max_messages);
    return kExitNoTable;
  }
  MessageTable table{entries.get(), s.max_messages};
  ScanResult scan = scan_message_area(run, &table);
  if (int code = code_of(scan.status); code != kGoOn) return code;
  run.counts.found = scan.count;
  if (!s.quiet) {
    run.output.out("Max message number found: %d\n", scan.highest);
    run.output.out("Number of messages found: %d\n", scan.count);
    run.output.out("Sorting message array...\n");
  }
  sort_message_table(&table, scan.count);

  select_for_deletion(run.output, s, &table, scan.count);
  int marked = count_marked(run.output, s, &table, scan.count);
  if ((s.params.option_flags & kFlagThreshold) && marked < s.params.threshold) {
    run.output.out("Fewer than %i messages to delete (%i) - terminating\n", s.params.threshold, marked);
    run.counts.threshold_stop = true;
    return kExitDone;
  }
  const bool renumber = (s.params.option_flags & kFlagRenumber) != 0;
  PointerFileObstacle pointer_files;
  if (renumber) {
    if (int code = refuse_unwritable_renumbering(run, &table, scan, &pointer_files); code != kGoOn) return code;
  }
  // Everything the run changes is decided here, before the first change.
  plan_ = make_plan(run, &table, scan);
  entries.reset();
  if (renumber) {
    if (int code = refuse_without_user_file(run, plan_, pointer_files); code != kGoOn) return code;
    note_user_words_left(run, plan_);
  }
  if (int code = prepare_archive_or_refuse(run, &plan_); code != kGoOn) return code;
  archive_prepared_ = s.archive != nullptr;
  // A deletion that keeps its file first is two steps: the journal holds
  // the names it keeps them under.
  const bool archive = (plan_.flags & kPlanArchive) != 0;
  if ((renumber || archive) && !journal.record(&plan_)) {
    const int error = errno;
    if (renumber) {
      refuse_unwritable(run.output, journal.path(), error);
    } else {
      run.output.out("Journal %s can't be written; nothing changed\n", journal.path());
      run.output.reason(journal.path(), error);
    }
    return kExitRenumberRefused;
  }
  const int failures = run.failures;
  if (!s.quiet) run.output.out("Killing %i messages....\n", marked);
  const PlanExecutor::Carried carried = PlanExecutor(run, plan_, steps_, ExecuteMode::fresh).carry_out();
  if (!renumber) {
    journal.finish(run.failures != failures, false);
    return kExitDone;
  }

  switch (carried.end) {
    case RenumberEnd::done: break;
    case RenumberEnd::refused:
      // Found in the way only after the deletions (another process made
      // it): nothing is renamed, so the pointer files stay right as they are.
      journal.finish(false, false);
      return kExitRenumberRefused;
    case RenumberEnd::stopped:
      // A rename that could not be made leaves the pointer files alone; the
      // journal stays for the next run to finish from.
      return kExitDone;
  }
  renumber_failed_ = carried.failures - carried.read_failures != 0;
  return finish_pointers(carried.pointers);
}

void AreaMaintenance::report_archive() const {
  const AreaRun& run = run_;
  if (!run.settings.archive || run_log_on() || (!archive_prepared_ && run.counts.archived == 0)) return;
  std::string where = plan_.archive.directory;
  if (where.empty() && !archive_day_directory(run.settings, &where)) where = run.settings.archive;
  // A dry run made no directory: it names the one it would make.
  char host[4096];
  if (!run.changes.dry_run() && host_path_of(where.c_str(), host, int(sizeof host), true) == 0) where = host;
  if (run.changes.dry_run()) {
    run_.output.hint("%d messages would be archived in %s\n", run.counts.archived, where.c_str());
  } else {
    run_.output.hint("%d messages archived in %s\n", run.counts.archived, where.c_str());
  }
}

int AreaMaintenance::finish(PointerUpdate user) { return finish_pointers(steps_.finish_pointers(run_, user)); }

int AreaMaintenance::finish_pointers(const PlanSteps::Moved& moved) {
  if (steps_.user_file_pending()) return kUserFilePending;
  if (!moved.status.ok()) return moved.status.exit_code();
  // Only a pointer file the journal records can be finished by the next run.
  const bool pointers_failed = journal_.records(moved.failed);
  journal_.finish(renumber_failed_ || pointers_failed, pointers_failed);
  return kExitDone;
}

int settle_area(Output& output, RunSettings& s, const LongOptions& options, int argc, char** argv,
                StoredParameters* stored) {
  s = options.settings;
  restart_command_line();
  Status status = Status::go_on();
  uint16_t request = parse_command_line(output, s, argc, argv, &status);
  if (!status.ok()) return status.exit_code();

  if (s.message_path[0] == '\0' && s.area_number == -1) {
    output.put("Neither message area directory nor area number given\n");
    return kExitNoArea;
  }
  if ((request & kRequestWrite) && s.check) {
    output.put("-W stores options and --check and --repair change none: give one or the other\n");
    return kExitUsage;
  }

  if (s.echo_control_name[0]) complete_echo_control_name(s);
  // -W and -A are about KELPIE.DAT alone: without its directory, or without
  // the area's record in it, they end the run rather than let it maintain
  // the area as though they had not been asked for.
  if (s.system_path[0]) {
    add_trailing_backslash(s.system_path);
  } else if (request) {
    output.put("-W and -A need the Ilex system path (-O)\n");
    return kExitUsage;
  }

  if (s.message_path[0]) look_up_echo_area(output, s);
  if (s.message_path[0] == '\0' && read_area_record(output, s, s.area_number, s.system_path) == -1)
    return kExitLookupFailed;
  if (request && s.area_number < 0) {
    output.put("-W and -A need an area number\n");
    return kExitLookupFailed;
  }

  if ((request & kRequestReplay) && s.area_number >= 0) {
    // Without its record, -A would maintain the area by the command line
    // alone: from cron, every night and with exit 0.
    if (read_area_parameters(output, s, s.area_number, s.system_path) < 0) {
      output.hint("-A replays the options that -W stored for area %d; store them first with -W\n", s.area_number);
      return kExitLookupFailed;
    }
    parse_command_line(output, s, argc, argv, &status);
    if (!status.ok()) return status.exit_code();
  }
  // Past -M's clamp, and in place of -M's value however the line orders them.
  if (s.long_max_messages) s.max_messages = s.long_max_messages;
  print_settings_report(output, s, request);
  if ((request & kRequestWrite) && s.area_number >= 0) {
    Changes changes(s.dry_run, output);
    bool made = false;
    const bool written = write_area_parameters(changes, s.params, s.area_number, s.system_path, &made) > 0;
    output.put("Data written - KELPIE terminating\n");
    if (stored) {
      *stored = {written, made};
    } else if (made) {
      print_new_parameter_file_hint(output, s.system_path);
    }
    return kExitParametersWritten;
  }

  if (s.params.option_flags & kFlagEchomail) print_progress(output, s, "Treating area as ECHOMAIL....\n");
  return check_message_directory(output, s);
}
