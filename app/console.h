// The process's standard output and standard error, as a run's output is
// written to them: standard output flushed before each piece of standard
// error, so that a hint follows what the run printed before it.
#pragma once

#include "core/output.h"

class Console : public OutputWriter {
 public:
  void write(bool error, const char* text, size_t size) override;
  void write_formatted(bool error, const char* format, va_list arguments) override;
};
// The process's one console.
Console& console();
