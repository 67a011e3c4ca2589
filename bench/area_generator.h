// Builds a whole Ilex system for the whole-process benchmark, reproducibly
// from a seed: one message area of a given size, its LASTREAD and LREAD.DAT,
// USER.DAT, and the release 1.20 area files SYSMSG.DAT and NUMBER.MDX that
// name the area by number. Beside it goes the plan that bench/floor.cpp
// carries out: every file-system change that a maintenance run
// "-2 -S -K -D30 -R" of the area makes, worked out here so that the floor
// program itself decides nothing.
#pragma once

#include <cstdint>
#include <string>

// The area every generated system maintains (below 256, so USER.DAT counts).
constexpr int kBenchArea = 7;
// The run maintains the area with the largest table -M gives; a larger
// area, with a table of its span of numbers through --max-messages.
constexpr int kBenchMaxMessages = 4500;
constexpr int kBenchLargestSpan = 32000;  // pointers go a little past the span
inline int bench_table_size(int numbers) { return numbers > kBenchMaxMessages ? numbers : kBenchMaxMessages; }

struct GeneratedSystem {
  int messages = 0;   // message files written
  int highest = 0;    // highest message number
  int deleted = 0;    // messages the run deletes
  int renamed = 0;    // survivors that change their number
  int rewritten = 0;  // survivors whose header is rewritten
  int survivors = 0;
};

// Writes the system into `root` (which must not exist yet):
//   root/MSGS/AREA7/   the message files, LASTREAD, LREAD.DAT
//   root/ILEX/         SYSMSG.DAT, NUMBER.MDX (three levels)
//   root/USER.DAT      in the directory the run starts in
// and the floor's plan to `plan_path` (outside root). `numbers` is the span
// of message numbers 1..numbers, a few of which are left out as gaps.
// Dates are taken relative to today, so the same seed marks the same
// messages on any day. With `lower_case` the message files are named as a
// Linux tosser writes them ("123.msg"); the system is otherwise the same.
GeneratedSystem generate_system(const std::string& root, const std::string& plan_path, int numbers,
                                unsigned seed, bool lower_case = false);

// The message directory as the run's command line reaches it, with
// KELPIE_DRIVE_C set to root: drive C, then MSGS\AREA7.
constexpr const char* kBenchAreaDirectory = "C:\\MSGS\\AREA7";
constexpr const char* kBenchAreaHostDirectory = "MSGS/AREA7";
