// What a run changes in its area, decided on the sorted table before the
// first change: the files to delete, each survivor's old and new number and
// new reply words, and whether the pointer files move. One plan is carried
// out by PlanExecutor (core/execute.h), for the run that made it and, from
// the journal that records it (core/journal.h), for the run that completes
// it when it was interrupted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// Message flags.
constexpr uint16_t kPlanDelete = 0x0001;   // a file to delete
constexpr uint16_t kPlanRewrite = 0x0002;  // the header gets the message's reply words
constexpr uint16_t kPlanHasFile = 0x0004;  // `file` is the message's file
constexpr uint16_t kPlanInPlace = 0x0008;  // keeps its name (message 1 of an echomail area)

// A survivor at its position of the renumbered table, or a file to delete
// (old number and file only).
struct PlannedMessage {
  uint16_t flags = 0;
  int16_t old_number = 0;
  int16_t new_number = 0;
  int16_t reply_to = 0;
  int16_t next_reply = 0;
  FileIdentity file;
};

// Whether a survivor's file is renamed.
inline bool moves(const PlannedMessage& m) { return !(m.flags & kPlanInPlace) && m.old_number != m.new_number; }

// Plan flags.
constexpr uint16_t kPlanPointers = 0x0001;  // the pointer files are updated
constexpr uint16_t kPlanLastread = 0x0002;  // LASTREAD was there (its words recorded)
constexpr uint16_t kPlanUser = 0x0004;      // USER.DAT was there, for the area's word
constexpr uint16_t kPlanLread = 0x0008;     // LREAD.DAT is rebuilt
constexpr uint16_t kPlanArchive = 0x0010;   // every deletion is kept first (Plan::archive)

// The pointers are not moved through the positions' numbers: one above the
// highest message (the number of positions) becomes that number, and every
// other stays as it is (a repair, whose positions keep their numbers).
constexpr uint16_t kPlanClamp = 0x0020;

// With --archive: where each file to delete is kept before it goes.
struct ArchivePlan {
  // The directory of the run's day under the archive: as the run formed it
  // from DIR, or as a journal recorded it.
  std::string directory;
  std::string recorded;  // the same as the journal records it: an absolute host path
  std::vector<std::string> names;  // by deletion, in Plan::deletions' order: its name there
};

struct Plan {
  uint16_t flags = 0;
  int16_t area_number = -1;
  std::vector<PlannedMessage> positions;  // positions 1.. of the renumbered table
  std::vector<PlannedMessage> deletions;  // in ascending old number
  // The pointers as they were before the run, recorded for the journal:
  std::vector<uint16_t> lastread;    // every whole word of LASTREAD
  std::vector<uint16_t> user_words;  // the area's word of each whole USER.DAT record
  std::vector<uint8_t> lread;        // the whole records of LREAD.DAT, 8 bytes each
  ArchivePlan archive;               // with kPlanArchive

  // Known only to the run that made the plan; no journal holds them.
  bool renumber = false;  // the positions are carried out
  bool refused = false;   // renumbering would lose a message: only the deletions are made
  char reason[80] = {};   // why, when refused
};

// The highest message number once the plan is carried out.
inline int16_t planned_highest(const Plan& plan) { return int16_t(plan.positions.size()); }
