// The run control's own operations: the command line, the banner, the
// parameter file and the settings report.
#pragma once

#include <cstdint>

// Takes every "--dry-run" (any letter case) out of argv, before the grammar
// below sees the line; *argc shrinks and argv[*argc] becomes null. True when
// there was one.
bool take_dry_run_switch(int* argc, char** argv);

// One pass over argv[1..argc-1]; fills run_settings, upper-cases the visited
// arguments in place and returns the request word. The first call is the
// first pass (bare arguments, -E and -O count only then). Ends the process
// with 8 on an option error or a value too long for its field.
uint16_t parse_command_line(int argc, char** argv);
// Makes the next call a first pass again (for a second run in one process).
void restart_command_line();

// count > 0: banner only. 0: banner and usage, exit 8. < 0: banner, the
// option error for `letter`, usage, exit 8. In a dry run the banner of a
// count of 0 or more is followed by the line that says so.
void show_banner(int16_t count, char letter);

// Reads a number the way the command line does: white space, one sign,
// digits; the low 16 bits of the value.
int16_t read_number(const char* text);

// KELPIE.DAT in the system directory: 10-byte records, area k at 10 * k.
int read_area_parameters(int16_t area_number, const char* system_path);
int write_area_parameters(int16_t area_number, const char* system_path);
void print_settings_report(uint16_t request);
