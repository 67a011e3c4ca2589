// What --check finds wrong in an area, as values for the run control to
// print, and the repair of what has one safe answer as a plan that the
// executor carries out and the journal records like any other.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/area_run.h"
#include "core/kelpie.h"
#include "core/plan.h"
#include "platform/platform.h"

// One defect: its keyword, the file (its name as on disk, a pointer file's
// name, or the area's directory) and a short detail.
struct Finding {
  Finding(const char* k, std::string f, std::string d) : keyword(k), file(std::move(f)), detail(std::move(d)) {}
  const char* keyword;
  std::string file;
  std::string detail;
  // What a repair changes for it; none for a defect left as it is.
  enum class Mend : uint8_t { none, reply_to, next_reply, lastread, user, lread } mend = Mend::none;
  int16_t number = 0;  // the message whose field is mended (reply_to, next_reply)
};

// A file the check could not read, so could not check: the path and the
// host's reason.
struct UnreadFile {
  std::string path;
  int error;
};

// A message whose header was read, by its number.
struct CheckedMessage {
  int16_t number;
  int16_t reply_to;
  int16_t next_reply;
  FileIdentity file;
  // The number has this one file, under the name the program forms for it,
  // so a rewrite through that name reaches exactly the header read.
  bool mendable;
};

struct AreaCheck {
  std::vector<Finding> findings;
  std::vector<UnreadFile> unread;
  std::vector<CheckedMessage> messages;  // ascending by number, one per number
  // The highest number a message file's name stands for, whether or not
  // the file could be read: a pointer at or below it names no gap above
  // the area.
  int16_t highest = 0;
  int found = 0;  // message files
  bool directory_unreadable = false;  // nothing was checked
};

// Reads every *.MSG file of the area once and adds the defects of the
// message files, the reply fields and an echomail area without message 1.
// Opens files for reading only; changes nothing.
void check_message_area(const RunSettings& settings, AreaCheck* check);

// The plan that mends the findings that have a mend: every position 1 to the
// highest number keeps its number; a message whose field is mended gets its
// header rewritten with the field 0; pointer findings clamp the pointer
// files (kPlanPointers | kPlanClamp).
Plan plan_repair(const AreaCheck& check);
