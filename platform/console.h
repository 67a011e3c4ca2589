// Standard output and standard error of a part of the process's work, kept
// in the order it was printed and written out whole later: the runs of many
// areas at once each print into their own, and what reaches the streams is
// each run's output in one piece, as though it had run alone.
#pragma once

#include <string>
#include <vector>

class OutputCapture {
 public:
  // Writes what was kept to the process's streams in the order it was
  // printed (standard output flushed before each piece of standard error,
  // as a hint does), and empties the capture.
  void release();
  bool empty() const { return pieces_.empty(); }
  // Adds text as though it had been printed on standard output.
  void add(const char* text, size_t size) { keep(false, text, size); }

  void keep(bool error, const char* text, size_t size);

 private:
  struct Piece {
    bool error;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

// From the first call on, what any thread prints on standard output or
// standard error goes to the capture this thread was given, or, without
// one, to the streams as ever. Gives the capture the thread had before.
OutputCapture* capture_output(OutputCapture* capture);
// The capture of this thread, or null.
OutputCapture* current_capture();
// Whether capture_output keeps a thread's prints apart; where it cannot,
// each print goes to the streams as it is made, and areas are maintained
// one at a time.
bool output_is_captured_by_thread();
// Before the process ends: what this thread's capture holds is written out,
// so that nothing printed is lost, and the thread prints to the streams again.
void release_captured_output();
