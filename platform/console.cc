// Capturing standard output and standard error by thread. The C library's
// streams are replaced by two unbuffered ones of the program's own: a print
// locks its stream and hands every byte to the stream's writer before it
// returns, in the printing thread, so the writer knows whose bytes they are.
#include "platform/console.h"

#include <sys/types.h>

#include <cstdio>
#include <mutex>

namespace {

thread_local OutputCapture* thread_capture = nullptr;
FILE* process_stdout = nullptr;  // the streams as the process started
FILE* process_stderr = nullptr;
std::once_flag installed;

ssize_t write_piece(bool error, const char* bytes, size_t size) {
  if (OutputCapture* capture = thread_capture) {
    capture->keep(error, bytes, size);
    return ssize_t(size);
  }
  if (error) {
    std::fflush(process_stdout);
    return ssize_t(std::fwrite(bytes, 1, size, process_stderr));
  }
  return ssize_t(std::fwrite(bytes, 1, size, process_stdout));
}

ssize_t write_out(void*, const char* bytes, size_t size) { return write_piece(false, bytes, size); }
ssize_t write_error(void*, const char* bytes, size_t size) { return write_piece(true, bytes, size); }

FILE* stream_of(cookie_write_function_t* writer) {
  cookie_io_functions_t functions{};
  functions.write = writer;
  FILE* stream = fopencookie(nullptr, "w", functions);
  if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

void install() {
  FILE* out = stream_of(write_out);
  FILE* error = stream_of(write_error);
  if (!out || !error) return;  // the streams stay as they are: nothing is captured
  process_stdout = stdout;
  process_stderr = stderr;
  stdout = out;
  stderr = error;
}

}  // namespace

void OutputCapture::keep(bool error, const char* text, size_t size) {
  if (size == 0) return;
  if (pieces_.empty() || pieces_.back().error != error) pieces_.push_back({error, std::string()});
  pieces_.back().text.append(text, size);
}

void OutputCapture::release() {
  for (const Piece& piece : pieces_) write_piece(piece.error, piece.text.data(), piece.text.size());
  pieces_.clear();
  pieces_.shrink_to_fit();
}

OutputCapture* capture_output(OutputCapture* capture) {
  std::call_once(installed, install);
  OutputCapture* before = thread_capture;
  // Without the program's own streams every print goes where it always went.
  thread_capture = process_stdout ? capture : nullptr;
  return before;
}

OutputCapture* current_capture() { return thread_capture; }

bool output_is_captured_by_thread() {
  std::call_once(installed, install);
  return process_stdout != nullptr;
}

void release_captured_output() {
  OutputCapture* capture = thread_capture;
  thread_capture = nullptr;
  if (capture) capture->release();
  if (process_stdout) std::fflush(process_stdout);
}
