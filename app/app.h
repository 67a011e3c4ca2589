// The run control's own operations: the command line, the banner, the
// parameter file and the settings report.
#pragma once

#include <cstdint>

#include "core/area_run.h"
#include "core/kelpie.h"

// The long options, each any letter case, anywhere on the line.
struct LongOptions {
  // What they set of a run's settings, which every area's settling starts
  // from (settle_area): --dry-run, --user-file PATH, --no-user-file,
  // --max-messages N, --archive DIR (and the run's date for it), --check,
  // --repair (which checks as well).
  RunSettings settings;
  bool help = false;     // --help
  bool version = false;  // --version
  bool silent = false;   // --silent
  bool check_given = false;  // --check itself, which --repair may not join
  const char* log = nullptr;               // --log FILE or --log=FILE: FILE
  const char* log_without_file = nullptr;  // the first --log or --user-file given no file, as typed
  const char* too_long = nullptr;          // a --user-file longer than its field, as typed
  const char* unknown = nullptr;           // the first other "--" argument
  // Many areas in one run (whole_base.h).
  bool all = false;                         // --all
  const char* areas = nullptr;              // --areas LIST or --areas=LIST: LIST
  int jobs = 0;                             // --jobs N or --jobs=N; 0 when not given
  const char* value_missing = nullptr;      // an --areas or --jobs without its value, as typed
  const char* jobs_refused = nullptr;       // a --jobs value that is no number of 1 or more
  const char* bad_max_messages = nullptr;  // N as typed when it is not a number in range
  const char* max_messages_without_number = nullptr;  // a --max-messages given nothing, as typed
};
// Takes every argument that starts with "--" out of argv, with the file that
// follows a --log, before the grammar below sees the line; *argc shrinks and
// argv[*argc] becomes null.
LongOptions take_long_options(int* argc, char** argv);
// Puts --archive into the settings of an area's run, with the run's date
// (the same for every area of the run).
// Acts on them: starts the run log, answers --help or --version (the run
// then ends with 0), or keeps an unknown option (or a --log without a file)
// for the banner, which then reports it and ends the run with 8. `argv` is
// the line left for the grammar, as typed.
Status answer_long_options(const LongOptions& options, int argc, char** argv);

// One pass over argv[1..argc-1]; fills `settings`, upper-cases the visited
// arguments in place and returns the request word. The first call is the
// first pass (bare arguments, -E and -O count only then). An option error or
// a value too long for its field ends the run with 8 (`status`), after it was
// printed; the pass goes no further then.
uint16_t parse_command_line(Output& output, RunSettings& settings, int argc, char** argv, Status* status);
// Makes the next call a first pass again (for a second run in one process).
void restart_command_line();

// count > 0: banner only. 0: banner and usage, exit 8. < 0: banner, the
// option error for `letter`, usage, exit 8. In a dry run the banner of a
// count of 0 or more is followed by the line that says so; then a long
// option that answer_long_options kept is reported, with the usage, exit 8.
// The status says whether the run ends.
Status show_banner(Output& output, int16_t count, char letter);

// Reads a number the way the command line does: white space, one sign,
// digits; the low 16 bits of the value.
int16_t read_number(const char* text);

// KELPIE.DAT in the system directory: 10-byte records, area k at 10 * k.
int read_area_parameters(Output& output, RunSettings& settings, int16_t area_number, const char* system_path);
// 1 when the record was written (or, in a dry run, described), -1 after
// saying why not; *made (when given) tells whether this call made the file.
int write_area_parameters(Changes& changes, const AreaParameters& params, int16_t area_number,
                          const char* system_path, bool* made = nullptr);
// The hint after the -W that made KELPIE.DAT: it gave every area's record
// these options.
void print_new_parameter_file_hint(Output& output, const char* system_path);
void print_settings_report(Output& output, const RunSettings& settings, uint16_t request);
