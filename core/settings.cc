// The helpers every folder shares.
#include <cstring>

#include "core/kelpie.h"

void print_progress(Output& output, const RunSettings& settings, const char* text) {
  if (!settings.quiet) output.put(text);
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
