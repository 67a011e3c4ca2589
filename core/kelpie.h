// The settings of one run and the few helpers that every folder of the
// program shares.
#pragma once

#include <cstdint>

#include "core/output.h"

// Option flag bits (RunSettings::option_flags).
constexpr uint16_t kFlagThreshold = 0x0001;
constexpr uint16_t kFlagByDays = 0x0002;
constexpr uint16_t kFlagKeepEnds = 0x0004;
constexpr uint16_t kFlagKillReceived = 0x0008;
constexpr uint16_t kFlagKillSent = 0x0010;
constexpr uint16_t kFlagRenumber = 0x0020;
constexpr uint16_t kFlagRelink = 0x0040;
constexpr uint16_t kFlagEchomail = 0x0080;

// Request word bits, the result of a command-line pass.
constexpr uint16_t kRequestWrite = 0x0001;
constexpr uint16_t kRequestReplay = 0x0002;

// Characters a text field holds, without its terminating zero.
constexpr int kPathChars = 64;
constexpr int kUserFileChars = 255;  // --user-file
constexpr int kTagChars = 32;

constexpr int16_t kDefaultMaxMessages = 1024;
constexpr int16_t kLeastMaxMessages = 100;
constexpr int16_t kMostMaxMessages = 4500;  // -M's clamp
// --max-messages: message numbers are signed words wherever a file names
// one (reply words, last-read words, a file name read as a number), so no
// table may go past the highest of them.
constexpr int16_t kMostLongMaxMessages = 32767;

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitNoArea = 1;
constexpr int kExitNoTable = 2;
constexpr int kExitLookupFailed = 3;
constexpr int kExitParametersWritten = 4;
constexpr int kExitNoDirectory = 5;
constexpr int kExitNoUserBuffer = 6;
constexpr int kExitNumberTooHigh = 7;
constexpr int kExitUsage = 8;
constexpr int kExitRenumberRefused = 9;
constexpr int kExitAreaInUse = 10;        // another run holds the area
constexpr int kExitChangeFailed = 11;     // the run went on past a failed change
constexpr int kExitJournalMismatch = 12;  // the journal does not match the area
constexpr int kExitFindings = 13;         // --check or --repair: a defect is left in the area
// A run over many areas asked to stop: 128 plus the signal's number.
constexpr int kExitHangUp = 129;       // SIGHUP
constexpr int kExitInterrupted = 130;  // SIGINT
constexpr int kExitTerminated = 143;   // SIGTERM

// The five words stored per area in KELPIE.DAT, in this order.
struct AreaParameters {
  uint16_t option_flags = kFlagRelink;
  int16_t days = 0;
  int16_t keep_first = 0;
  int16_t keep_last = 0;
  int16_t threshold = 0;
};

// What a run is asked to do: put together from the command line (and
// KELPIE.DAT and the area's record) before the area is touched, and never
// changed while the area is maintained.
struct RunSettings {
  AreaParameters params;
  // A directory completed by the driver ends in a backslash: one more
  // character than typed.
  char message_path[kPathChars + 2] = {};
  char echo_tag[kTagChars + 1] = {};
  char echo_control_name[kPathChars + 1] = {};  // the completed ...\ECHO.CTL
  char system_path[kPathChars + 2] = {};
  // USER.DAT, where it lies (--user-file); none at all with --no-user-file.
  char user_file[kUserFileChars + 1] = "USER.DAT";
  bool no_user_file = false;
  int16_t max_messages = kDefaultMaxMessages;  // M, the table's size
  // --max-messages N (kLeastMaxMessages to kMostLongMaxMessages), which
  // takes the place of -M's value; 0 when not given.
  int16_t long_max_messages = 0;
  int16_t area_number = -1;  // -1: no area
  bool verbose = false;
  bool quiet = false;
  bool release_120 = false;  // -2
  bool dry_run = false;      // --dry-run: every change is described, none is made
  // --archive DIR: every message file the run deletes is kept under DIR
  // first (core/archive.h); null without it. The run's date names the
  // directory of the day there: "YYYY-MM-DD".
  const char* archive = nullptr;
  char archive_date[11] = {};
  // --check: the area and its pointer files are checked, and nothing is
  // changed; --repair (with check set too): what has one safe answer is mended.
  bool check = false;
  bool repair = false;
};

// What a run did, as the phases go: the figures of the run log.
struct RunCounts {
  int found = 0;      // message files the scan found
  int deleted = 0;    // message files deleted (or, in a dry run, described)
  int renamed = 0;
  int relinked = 0;   // headers whose reply words were changed
  int archived = 0;   // deleted message files kept under --archive's DIR (or, in a dry run, described)
  // Pointers changed in each pointer file; -1 when the run did not update it.
  int lastread_changed = -1;
  int user_changed = -1;
  int lread_changed = -1;
  bool threshold_stop = false;  // the run ended at the threshold, nothing deleted
  bool completed = false;       // the run completed an interrupted one (counted in the figures)
  // --check and --repair: the defects found and those mended; -1 in a run
  // that checks nothing.
  int findings = -1;
  int mended = -1;
};

// Adds `changed` to a pointer file's count, which is -1 while the file was
// not updated.
inline void add_pointer_count(int* count, int changed) { *count = (*count < 0 ? 0 : *count) + changed; }

// What a phase tells its caller: go on, or end the run with an exit code
// (the phase has printed why). Only the run control turns it into the
// process's exit.
class Status {
 public:
  static Status go_on() { return Status(-1); }
  static Status end_run(int exit_code) { return Status(exit_code); }
  bool ok() const { return exit_code_ < 0; }
  int exit_code() const { return exit_code_; }

 private:
  explicit Status(int exit_code) : exit_code_(exit_code) {}
  int exit_code_;
};

// Says `text` unchanged unless quiet mode is on.
void print_progress(Output& output, const RunSettings& settings, const char* text);

// Reads one optional sign and the decimal digits after it from *text, and
// leaves *text behind them: the low 16 bits of the value, 0 without digits.
int16_t read_decimal(const char** text);

// Appends one backslash unless `dir` ends in a backslash or a colon. The
// buffer must have room for one more character.
void add_trailing_backslash(char* dir);
