// Writing a run's output to the process's streams.
#include "app/console.h"

#include <cstdio>

// Routes sized bytes or printf-style text to stdout or stderr by the error flag; both paths share
// the C library's buffers, so their pieces stay in order.
void Console::write(bool error, const char* text, size_t size) {
  if (error) {
    std::fflush(stdout);
    std::fwrite(text, 1, size, stderr);
    return;
  }
  std::fwrite(text, 1, size, stdout);
}

// Uses up `arguments`: a caller that needs them again must va_copy them first.
void Console::write_formatted(bool error, const char* format, va_list arguments) {
  if (error) {
    std::fflush(stdout);
    std::vfprintf(stderr, format, arguments);
    return;
  }
  std::vfprintf(stdout, format, arguments);
}

Console& console() {
  // Built on the first call, so static initializers elsewhere can use it too.
  static Console the_console;
  return the_console;
}
