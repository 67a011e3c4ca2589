// The helpers every folder shares.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/kelpie.h"
#include "platform/platform.h"

void print_progress(const RunSettings& settings, const char* text) {
  if (!settings.quiet) std::printf("%s", text);
}

void print_hint(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "kelpie: ");
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void print_reason(const char* path, int error) {
  RefusedLink link;
  const bool refused = error == ELOOP && refused_link_of(path, &link);
  char host[4096];
  const char* shown = host_path_of(path, host, int(sizeof host), true) == 0 ? host : path;
  if (!refused) {
    print_hint("%s: %s\n", shown, std::strerror(error));
    return;
  }
  char owner[96];
  if (link.owner_name[0]) {
    std::snprintf(owner, sizeof owner, "%u (%s)", link.owner, link.owner_name);
  } else {
    std::snprintf(owner, sizeof owner, "%u", link.owner);
  }
  print_hint("%s: the link %s belongs to user %s, neither the run's user nor root; it is not followed\n", shown,
             link.link, owner);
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
