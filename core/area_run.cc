// Message file names.
#include "core/area_run.h"

#include <cstring>

void AreaRun::report_failure(const char* what, const char* path, int error, const char* shown) {
  output.out("%s %s\n", what, shown ? shown : path);
  output.reason(path, error);
  note_failure();
}

bool message_file_path(const RunSettings& settings, int16_t number, char (&path)[kMessagePathSize]) {
  // "%s%i.MSG", put together by hand: a run names every message several
  // times, and the format would cost more than the lookups.
  char digits[8];
  int n = 0;
  unsigned value = number < 0 ? unsigned(-int(number)) : unsigned(number);
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const size_t prefix = std::strlen(settings.message_path);
  if (prefix + (number < 0 ? 1 : 0) + size_t(n) + 4 >= sizeof path) {
    path[0] = '\0';
    return false;
  }
  std::memcpy(path, settings.message_path, prefix);
  char* out = path + prefix;
  if (number < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, ".MSG", 5);
  return true;
}
