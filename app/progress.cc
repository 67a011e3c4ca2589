// The progress line of a run over many areas. It is written with blanks
// over what it replaces and a carriage return, which every terminal and
// console knows, rather than with a terminal's escape sequences.
#include "app/progress.h"

#include <cstdio>

#include "platform/platform.h"

Progress::Progress(bool wanted, int areas) : on_(wanted && standard_error_is_terminal()), areas_(areas) {}

void Progress::begin(const std::string& area) {
  if (!on_) return;
  std::lock_guard<std::mutex> hold(lock_);
  in_hand_ = area;
  show_locked();
}

void Progress::end(const std::string& area) {
  if (!on_) return;
  std::lock_guard<std::mutex> hold(lock_);
  ++done_;
  if (area == in_hand_) in_hand_.clear();
  show_locked();
}

void Progress::clear() {
  if (!on_) return;
  std::lock_guard<std::mutex> hold(lock_);
  clear_locked();
}

std::unique_lock<std::mutex> Progress::quiet() {
  if (!on_) return {};
  std::unique_lock<std::mutex> hold(lock_);
  clear_locked();
  return hold;
}

void Progress::show_locked() {
  std::string line = "kelpie: " + std::to_string(done_) + " of " + std::to_string(areas_) + " areas";
  if (done_ < areas_ && !in_hand_.empty()) line += ", area " + in_hand_;
  // What a terminal of 80 columns holds, the cursor's column left free.
  if (line.size() > 79) line.resize(79);
  std::string text = "\r" + line;
  if (line.size() < shown_) text += std::string(shown_ - line.size(), ' ') + "\r" + line;
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  shown_ = line.size();
}

void Progress::clear_locked() {
  if (shown_ == 0) return;
  std::fputs(("\r" + std::string(shown_, ' ') + "\r").c_str(), stderr);
  std::fflush(stderr);
  shown_ = 0;
}
