// The run driver: one straight pass from the banner to the exit code, in a
// fixed order, over the one settings record and the one message table.
#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/recorded_run.h"
#include "core/changes.h"
#include "core/journal.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/platform.h"

namespace {

void complete_echo_control_name(RunSettings& s) {
  // The command line has checked that the completed name fits its field.
  add_trailing_backslash(s.echo_control_name);
  std::strcat(s.echo_control_name, "ECHO.CTL");
}

// Looks an area named by directory or tag up in ECHO.CTL; the argument as
// typed is the tag, and only when it fits the tag's field.
void look_up_echo_area(RunSettings& s) {
  if (std::strlen(s.message_path) <= size_t(kTagChars)) {
    std::strcpy(s.echo_tag, s.message_path);
  } else {
    s.echo_tag[0] = '\0';
  }
  add_trailing_backslash(s.message_path);
  s.area_number = find_echo_area(s.message_path, s.echo_tag, s.echo_control_name);
}

// The directory must exist; afterwards the path ends in exactly the
// backslash that the file names are appended to.
void check_message_directory(RunSettings& s) {
  size_t length = std::strlen(s.message_path);
  if (length > 0 && s.message_path[length - 1] == '\\') s.message_path[--length] = '\0';
  if (!path_exists(s.message_path)) {
    std::printf("Can't find path %s\n\n", s.message_path);
    end_process(kExitNoDirectory);
  }
  s.message_path[length] = '\\';
  s.message_path[length + 1] = '\0';
}

// One run per area: held from before the scan to the end of the process, so
// no other run reads the area while this one changes it.
void hold_message_area(const RunSettings& s) {
  if (hold_area(s.message_path) == 0) return;
  if (errno == EWOULDBLOCK) {
    std::printf("Area %s is in use by another run of KELPIE\n", s.message_path);
    end_process(kExitAreaInUse);
  }
  // A directory that cannot be opened cannot be searched either, and the
  // scan ends the run for it before anything is changed; one in which not
  // even a lock file can be made is one in which no run changes anything.
  if (errno == EACCES || errno == EROFS || errno == ENOENT || errno == ENOTDIR) return;
  std::fprintf(stderr, "Can't lock %s: %s\n", s.message_path, std::strerror(errno));
  end_process(kExitChangeFailed);
}

// Renumbering that could not be carried through is not begun: before the
// first deletion, everything it will rewrite must be open to this process.
void refuse_unwritable_renumbering(const MessageTable* table, const ScanResult& scan) {
  RenumberOutlook outlook = renumber_outlook(table, scan.count);
  char path[kMessagePathSize];
  if (!find_unwritable_in_area(table, scan.count, outlook, path) &&
      !(outlook.highest != scan.highest && find_unwritable_pointer_file(path, sizeof path)))
    return;
  std::printf("Renumbering skipped: %s can't be written\n", path);
  end_process(kExitRenumberRefused);
}

// True when an update the journal records failed.
bool update_last_read_pointers(const MessageTable* table, int16_t highest) {
  const RunSettings& s = run_settings;
  int failures = failures_noted();
  update_lastread_file(table, highest);
  bool failed = failures_noted() != failures && run_records(kJournalLastread);
  if (s.area_number == -1) return failed;
  failures = failures_noted();
  if (s.area_number < 256) update_user_file(table, highest, s.area_number);
  failed = failed || (failures_noted() != failures && run_records(kJournalUser));
  failures = failures_noted();
  if (s.release_120) update_lread_file(table, highest);
  return failed || (failures_noted() != failures && run_records(kJournalLread));
}

}  // namespace

int run_kelpie(int argc, char** argv) {
  buffer_standard_output();  // every exit goes through end_process, which flushes
  // The long options are no part of the grammar: the rest of the line means
  // what it means without them.
  LongOptions long_options = take_long_options(&argc, argv);
  answer_long_options(long_options, argc, argv);
  reset_run_settings();
  RunSettings& s = run_settings;
  s.dry_run = long_options.dry_run;
  forget_planned_changes();
  show_banner(int16_t(argc > 1 ? (argc - 1 > 32767 ? 32767 : argc - 1) : 0), '\0');
  restart_command_line();
  uint16_t request = parse_command_line(argc, argv);

  if (s.message_path[0] == '\0' && s.area_number == -1) {
    std::printf("Neither message area directory nor area number given\n");
    end_process(kExitNoArea);
  }

  MessageTable table{static_cast<MessageEntry*>(std::calloc(size_t(s.max_messages), sizeof(MessageEntry))),
                     s.max_messages};
  if (!table.entry) {
    std::printf("Unable to allocate space for %d messages\n", s.max_messages);
    end_process(kExitNoTable);
  }

  if (s.echo_control_name[0]) complete_echo_control_name(s);
  // -W and -A are about KELPIE.DAT alone: without its directory, or without
  // the area's record in it, they end the run rather than let it maintain
  // the area as though they had not been asked for.
  if (s.system_path[0]) {
    add_trailing_backslash(s.system_path);
  } else if (request) {
    std::printf("-W and -A need the Ilex system path (-O)\n");
    end_process(kExitUsage);
  }

  if (s.message_path[0]) look_up_echo_area(s);
  if (s.message_path[0] == '\0' && read_area_record(s.area_number, s.system_path) == -1)
    end_process(kExitLookupFailed);
  if (request && s.area_number < 0) {
    std::printf("-W and -A need an area number\n");
    end_process(kExitLookupFailed);
  }

  if ((request & kRequestReplay) && s.area_number >= 0) {
    // Without its record, -A would maintain the area by the command line
    // alone: from cron, every night and with exit 0.
    if (read_area_parameters(s.area_number, s.system_path) < 0) {
      print_hint("-A replays the options that -W stored for area %d; store them first with -W\n", s.area_number);
      end_process(kExitLookupFailed);
    }
    parse_command_line(argc, argv);
  }
  print_settings_report(request);
  if ((request & kRequestWrite) && s.area_number >= 0) {
    write_area_parameters(s.area_number, s.system_path);
    std::printf("Data written - KELPIE terminating\n");
    end_process(kExitParametersWritten);
  }

  if (s.params.option_flags & kFlagEchomail) print_progress("Treating area as ECHOMAIL....\n");
  check_message_directory(s);
  hold_message_area(s);
  complete_recorded_run();
  if (!s.quiet) std::printf("Checking messages in %s\n", s.message_path);

  ScanResult scan = scan_message_area(&table);
  run_counts.found = scan.count;
  if (!s.quiet) {
    std::printf("Max message number found: %d\n", scan.highest);
    std::printf("Number of messages found: %d\n", scan.count);
    std::printf("Sorting message array...\n");
  }
  sort_message_table(&table, scan.count);

  select_for_deletion(&table, scan.count);
  int marked = count_marked(&table, scan.count);
  if ((s.params.option_flags & kFlagThreshold) && marked < s.params.threshold) {
    std::printf("Fewer than %i messages to delete (%i) - terminating\n", s.params.threshold, marked);
    run_counts.threshold_stop = true;
    end_process(kExitDone);
  }
  const bool renumber = (s.params.option_flags & kFlagRenumber) != 0;
  if (renumber) {
    refuse_unwritable_renumbering(&table, scan);
    if (!record_run(&table, scan)) {
      std::printf("Renumbering skipped: %s can't be written\n", journal_path());
      end_process(kExitRenumberRefused);
    }
  }
  const int failures = failures_noted();
  if (!s.quiet) std::printf("Killing %i messages....\n", marked);
  delete_marked(&table, scan.count);

  if (renumber) {
    int read_failures = 0;
    int highest = renumber_messages(&table, scan.count, &read_failures);
    if (highest == kRenumberRefused) {
      // Found in the way only after the deletions (another process made
      // it): nothing is renamed, so the pointer files stay right as they are.
      finish_recorded_run(false, false);
      end_process(kExitRenumberRefused);
    }
    // A rename that could not be made leaves the pointer files alone; the
    // journal stays for the next run to finish from.
    if (highest == kRenumberStopped) end_process(kExitDone);
    const bool failed = failures_noted() - read_failures != failures;
    const bool pointers_failed = highest != scan.highest && update_last_read_pointers(&table, int16_t(highest));
    finish_recorded_run(failed || pointers_failed, pointers_failed);
  }
  end_process(kExitDone);
}
