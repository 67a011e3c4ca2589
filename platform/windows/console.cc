// The capture of standard output by thread, on Windows: the C runtime's
// streams cannot be replaced by streams of the program's own there, so
// nothing is captured and every print goes to the streams as it is made.
// The run over many areas then maintains them one after another.
#include <cstdio>

#include "platform/console.h"

void OutputCapture::keep(bool error, const char* text, size_t size) {
  if (size == 0) return;
  if (pieces_.empty() || pieces_.back().error != error) pieces_.push_back({error, std::string()});
  pieces_.back().text.append(text, size);
}

void OutputCapture::release() {
  for (const Piece& piece : pieces_) {
    if (piece.error) std::fflush(stdout);
    std::fwrite(piece.text.data(), 1, piece.text.size(), piece.error ? stderr : stdout);
  }
  pieces_.clear();
  pieces_.shrink_to_fit();
}

OutputCapture* capture_output(OutputCapture*) { return nullptr; }
OutputCapture* current_capture() { return nullptr; }
void release_captured_output() { std::fflush(stdout); }
bool output_is_captured_by_thread() { return false; }
