// One line per run, for a sysop reading a cron log: when, which area, what
// was done to it and how the run ended. The fields are key=value pairs
// separated by blanks; a value never holds a blank (see encode).
#include "app/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/archive.h"
#include "core/kelpie.h"
#include "app/console.h"
#include "platform/platform.h"

namespace {

struct RunLog {
  bool on = false;
  bool written = false;
  bool dry_run = false;
  std::string file;
  std::string area;
  long long started = 0;
  const char* kind = nullptr;  // --check or --repair
};
RunLog run_log;
const RunSettings* logged_settings = nullptr;
const AreaRun* logged_run = nullptr;
bool output_held = false;

// Blanks, control characters and "%" become %XX, so that every field stays
// one word that a split on blanks finds whole; "-" stands for no value.
std::string encode(const std::string& value) {
  if (value.empty()) return "-";
  std::string out;
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string count_or_none(int count) { return count < 0 ? "-" : std::to_string(count); }

// The message directory as the host knows it; the path as the run holds it
// when it leads nowhere (a missing directory, a drive that is not mapped).
std::string message_directory(const char* path) {
  if (!path[0]) return "";
  char host[4096];
  if (host_path_of(path, host, int(sizeof host)) == 0) return host;
  return path;
}

std::string duration(long long micros) {
  char took[32];
  std::snprintf(took, sizeof took, "%lld.%03llds", micros / 1000000, micros % 1000000 / 1000);
  return took;
}

// With --archive: how many of the deleted files were kept, and where.
std::string archive_fields(const RunSettings* settings, const RunCounts& c) {
  std::string day;
  if (!settings || !archive_day_directory(*settings, &day)) return settings && settings->archive ? " archived=0 archive=-" : "";
  char host[4096];
  if (host_path_of(day.c_str(), host, int(sizeof host), true) == 0) day = host;
  return " archived=" + std::to_string(c.archived) + " archive=" + encode(day);
}

std::string area_line(const std::string& area, int area_number, const char* path, const RunCounts& c, int code,
                      long long micros, const RunSettings* settings) {
  char when[40];
  local_timestamp(when, int(sizeof when));
  std::string line = when;
  line += std::string(" run=") + (run_log.kind ? run_log.kind : run_log.dry_run ? "dry" : "real");
  line += " area=" + encode(area);
  line += " number=" + count_or_none(area_number);
  line += " dir=" + encode(message_directory(path));
  line += " found=" + std::to_string(c.found);
  line += " deleted=" + std::to_string(c.deleted);
  line += " renamed=" + std::to_string(c.renamed);
  line += " relinked=" + std::to_string(c.relinked);
  line += " LASTREAD=" + count_or_none(c.lastread_changed);
  line += " USER.DAT=" + count_or_none(c.user_changed);
  line += " LREAD.DAT=" + count_or_none(c.lread_changed);
  if (c.completed) line += " completed=yes";
  line += archive_fields(settings, c);
  if (run_log.kind) line += " findings=" + count_or_none(c.findings);
  if (run_log.kind && c.mended >= 0) line += " mended=" + std::to_string(c.mended);
  line += " exit=" + std::to_string(code);
  line += std::string(" result=") + exit_word(code, c.threshold_stop);
  line += " time=" + duration(micros) + "\n";
  return line;
}

void append_line(const std::string& line) {
  // The file is named as every path of the run is, DOS style.
  const char* file = run_log.file.c_str();
  if (append_to_file(file, line.data(), long(line.size())) != 0) {
    const int error = errno;
    Output output(&console());
    output.hint("can't append to %s: %s\n", file, std::strerror(error));
    RefusedLink refused;
    if (error == ELOOP && refused_link_of(file, &refused)) output.reason(file, error);
  }
}

}  // namespace

const char* exit_word(int code, bool threshold_stop) {
  switch (code) {
    case kExitDone: return threshold_stop ? "threshold" : "done";
    case kExitNoArea: return "no-area";
    case kExitNoTable: return "no-memory";
    case kExitLookupFailed: return "lookup-failed";
    case kExitParametersWritten: return "parameters-written";
    case kExitNoDirectory: return "no-directory";
    case kExitNoUserBuffer: return "no-memory";
    case kExitNumberTooHigh: return "too-many";
    case kExitUsage: return "usage";
    case kExitRenumberRefused: return "refused";
    case kExitAreaInUse: return "in-use";
    case kExitChangeFailed: return "failed";
    case kExitJournalMismatch: return "journal-mismatch";
    case kExitFindings: return "findings";
    case kExitHangUp:
    case kExitInterrupted:
    case kExitTerminated: return "interrupted";
    default: return "ended";
  }
}

void start_run_log(const char* file, bool dry_run) {
  run_log = RunLog{};
  run_log.on = file && *file;
  if (run_log.on) run_log.file = file;
  run_log.dry_run = dry_run;
  run_log.started = clock_microseconds();
}

void stop_run_log() { run_log.on = false; }

bool run_log_on() { return run_log.on; }
void note_check_run(const char* kind) { run_log.kind = kind; }

const char* logged_area() { return run_log.area.c_str(); }

std::string log_word(const std::string& value) { return encode(value); }

void note_logged_area(const char* area) { run_log.area = area; }

void log_settings(const RunSettings* settings) { logged_settings = settings; }
void log_area_run(const AreaRun* run) { logged_run = run; }

void keep_output_unless_failed() { output_held = hold_standard_output() == 0; }

void end_process(int code) {
  if (logged_run) code = final_exit_code(code, *logged_run);
  // What the host layer had to say and nothing said after it.
  Output(&console()).catch_up();
  // The log line first: a flush into a closed pipe can end the process.
  write_run_log(code);
  // Stored parameters end a run as well as it can end.
  if (output_held) release_standard_output(code != kExitDone && code != kExitParametersWritten);
  std::fflush(stdout);
  std::exit(code);
}

void write_run_log(int code) {
  if (!run_log.on || run_log.written) return;
  run_log.written = true;
  const RunCounts none;
  const RunCounts& c = logged_run ? logged_run->counts : none;
  const int area_number = logged_run ? logged_run->settings.area_number
                          : logged_settings ? logged_settings->area_number : -1;
  const char* path = logged_run ? logged_run->settings.message_path : logged_settings ? logged_settings->message_path : "";
  const RunSettings* settings = logged_run ? &logged_run->settings : logged_settings;
  append_line(area_line(run_log.area, area_number, path, c, code, clock_microseconds() - run_log.started, settings));
}

int final_exit_code(int code, const AreaRun& run) {
  return code == kExitDone && run.failures > 0 ? kExitChangeFailed : code;
}

void write_area_log(const char* area, const RunSettings& settings, const RunCounts& counts, int code,
                    long long micros) {
  if (!run_log.on) return;
  append_line(area_line(area, settings.area_number, settings.message_path, counts, code, micros, &settings));
}

void write_whole_log(int areas, int failed, const RunCounts& totals, int code, int left) {
  if (!run_log.on || run_log.written) return;
  run_log.written = true;
  char when[40];
  local_timestamp(when, int(sizeof when));
  std::string line = when;
  line += " run=all";
  line += run_log.dry_run ? " dry=yes" : " dry=no";
  line += " areas=" + std::to_string(areas);
  line += " failed=" + std::to_string(failed);
  line += " found=" + std::to_string(totals.found);
  line += " deleted=" + std::to_string(totals.deleted);
  line += " renamed=" + std::to_string(totals.renamed);
  line += " relinked=" + std::to_string(totals.relinked);
  if (totals.archived >= 0) line += " archived=" + std::to_string(totals.archived);
  if (run_log.kind) line += std::string(" check=") + run_log.kind + " findings=" + std::to_string(totals.findings);
  if (left > 0) line += " left=" + std::to_string(left);
  line += " exit=" + std::to_string(code);
  line += std::string(" result=") + exit_word(code, false);
  line += " time=" + duration(clock_microseconds() - run_log.started) + "\n";
  append_line(line);
}
