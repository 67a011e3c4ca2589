// The settings record and the helpers every folder shares.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kelpie.h"
#include "core/run_log.h"

namespace {
bool failed_change = false;
int failures = 0;  // notes since the process began
}

RunSettings run_settings;
RunCounts run_counts;

void reset_run_settings() {
  run_settings = RunSettings{};
  run_counts = RunCounts{};
  failed_change = false;
  run_settings.params.option_flags = kFlagRelink;
  run_settings.max_messages = kDefaultMaxMessages;
  run_settings.area_number = -1;
}

void print_progress(const char* text) {
  if (!run_settings.quiet) std::printf("%s", text);
}

void print_hint(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "kelpie: ");
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

int16_t read_decimal(const char** text) {
  const char* p = *text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint16_t value = 0;  // only the low 16 bits are kept, so wrapping is wanted
  for (; *p >= '0' && *p <= '9'; ++p) value = uint16_t(value * 10u + unsigned(*p - '0'));
  if (negative) value = uint16_t(0u - value);
  *text = p;
  return int16_t(value);
}

void add_trailing_backslash(char* dir) {
  size_t length = std::strlen(dir);
  if (length == 0) return;
  char last = dir[length - 1];
  if (last == '\\' || last == ':') return;
  dir[length] = '\\';
  dir[length + 1] = '\0';
}

void note_failure() {
  failed_change = true;
  ++failures;
}
int failures_noted() { return failures; }
bool run_had_failure() { return failed_change; }

void end_process(int code) {
  if (code == kExitDone && failed_change) code = kExitChangeFailed;
  // The log line first: a flush into a closed pipe can end the process.
  write_run_log(code);
  std::fflush(stdout);
  std::exit(code);
}
