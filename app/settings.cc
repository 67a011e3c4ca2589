// The settings record and the helpers every folder shares.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/kelpie.h"

RunSettings run_settings;

void reset_run_settings() {
  run_settings = RunSettings{};
  run_settings.params.option_flags = kFlagRelink;
  run_settings.max_messages = kDefaultMaxMessages;
  // Zero would pass the run's `area_number >= 0` tests as a real area.
  run_settings.area_number = -1;
}

void print_progress(const char* text) {
  if (!run_settings.quiet) std::printf("%s", text);
}

// The buffer needs room for one more character.
void add_trailing_backslash(char* dir) {
  size_t length = std::strlen(dir);
  if (length == 0) return;
  char last = dir[length - 1];
  // "C:" stays, as "C:\" would name the root instead of the drive's current directory.
  if (last == '\\' || last == ':') return;
  dir[length] = '\\';
  dir[length + 1] = '\0';
}

void end_process(int code) {
  std::fflush(stdout);
  // Destructors of the callers' locals don't run.
  std::exit(code);
}
