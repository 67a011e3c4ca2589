// The progress of a run over many areas, on a terminal only: one line on
// standard error, "N of M areas" and the area in hand, rewritten in place.
#pragma once

#include <mutex>
#include <string>

class Progress {
 public:
  // Shown only when `wanted` (not --silent) and standard error is a terminal.
  Progress(bool wanted, int areas);
  // An area begins (named as the line will show it), or ends.
  void begin(const std::string& area);
  void end(const std::string& area);
  // Takes the line away before other output is written; the next begin or
  // end shows it again.
  void clear();
  // The same, and no line is shown while the lock it gives is held.
  std::unique_lock<std::mutex> quiet();

 private:
  void show_locked();
  void clear_locked();

  bool on_;
  int areas_;
  int done_ = 0;
  std::string in_hand_;
  size_t shown_ = 0;  // characters of the line on the terminal now
  std::mutex lock_;
};
