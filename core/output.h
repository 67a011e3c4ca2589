// What a run says, as a value: its lines for standard output, its hints and
// reasons for standard error, in the order they were said. The libraries
// below the run control never print; each phase says what it has to say
// into the Output of the run it works for, and the run control writes it
// out: as it is said, through an OutputWriter, or kept whole and written out
// later (the areas of a run over many, each run in a thread of its own).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

// Where an Output's pieces go: standard output, or standard error with
// standard output flushed before it (so a hint follows what was printed).
class OutputWriter {
 public:
  virtual void write(bool error, const char* text, size_t size) = 0;
  // The same for a printf format and its arguments; a writer that has a
  // stream of its own formats straight into it.
  virtual void write_formatted(bool error, const char* format, va_list arguments);

 protected:
  ~OutputWriter() = default;
};

class Output {
 public:
  // With a writer, each piece goes to it as it is said; without one, the
  // pieces are kept until write_to.
  explicit Output(OutputWriter* writer = nullptr) : writer_(writer) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Standard output.
  void out(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vout(const char* format, va_list arguments) { add_formatted(false, "", format, arguments); }
  void put(const char* text);
  void put(const char* text, size_t size) { add(false, text, size); }
  // Standard error, as it is given.
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One line on standard error, after "kelpie: ", that names the way out
  // of a dead end. `format` ends in a newline.
  void hint(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The hint that gives the host's reason for a failure on `path`: the path
  // as the host has it on disk, and the system's text for `error`.
  void reason(const char* path, int error);

  // What the host layer had to say on this thread since the last piece
  // (platform.h, take_host_notes), added now: the caller's last step after
  // a phase, so that it is not left for whatever comes next.
  void catch_up();

  // The kept pieces to `writer` in order, and gone from here.
  void write_to(OutputWriter& writer);
  bool empty() const { return pieces_.empty(); }

 private:
  struct Piece {
    bool error;
    std::string text;
  };
  void add(bool error, const char* text, size_t size);
  void take_notes();
  void add_formatted(bool error, const char* prefix, const char* format, va_list arguments);

  OutputWriter* writer_;
  std::vector<Piece> pieces_;
};
