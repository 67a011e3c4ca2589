// The run log: with --log FILE a run appends one line about itself to FILE,
// however it ends (end_process writes it).
#pragma once

#include <string>

#include "core/area_run.h"
#include "core/kelpie.h"

// Starts this run's log: the clock starts, and the line will go to `file`,
// a host path. A dry run's line says so.
void start_run_log(const char* file, bool dry_run);
// No line for this run (the answers to --help and --version).
void stop_run_log();
// Whether the run appends a line (--log).
bool run_log_on();
// The area as the command line named it, before any letter was upper-cased.
void note_logged_area(const char* area);

// What the line reports: the settings as the run holds them, and what the
// area's run did (none yet: the counts are all nothing).
void log_settings(const RunSettings* settings);
void log_area_run(const AreaRun* run);

// Appends the line for a run ending with `code`, once; without a log, or
// after the line was written, it does nothing. A line that cannot be
// appended is reported in one line on standard error, and the run ends as
// it would have.
void write_run_log(int code);

// The exit code of an area's run that ended with `code`: a kExitDone after a
// failure noted in the run becomes kExitChangeFailed.
int final_exit_code(int code, const AreaRun& run);

// For a run over many areas: the line that one area's run alone would have
// appended (the area as named, `micros` the time it took), and the run's
// last line, "run=all" with the totals (the files kept with --archive when
// `totals.archived` is 0 or more), the number of areas that did not end
// with 0, the areas left unstarted by a request to stop (when any) and the
// exit code; after it, end_process appends nothing.
void write_area_log(const char* area, const RunSettings& settings, const RunCounts& counts, int code,
                    long long micros);
void write_whole_log(int areas, int failed, const RunCounts& totals, int code, int left = 0);

// Ends the process with `code`, output flushed and, with --log, the run's
// log line appended. A kExitDone after a failure noted in the area's run
// becomes kExitChangeFailed.
[[noreturn]] void end_process(int code);
// --silent: the output is held until end_process, and shown then only when
// the run did not end well.
void keep_output_unless_failed();

// --check or --repair: the line's run= word ("check", "repair",
// "dry-repair") in place of "real" or "dry", and its findings.
void note_check_run(const char* kind);
// The area as the command line named it (note_logged_area).
const char* logged_area();
// `value` as one word of the line: blanks, control characters and "%" as
// %XX, "-" for nothing.
std::string log_word(const std::string& value);

// The word of the log line for an exit code.
const char* exit_word(int code, bool threshold_stop);
