// The message area: the stored message header, the in-memory table of the
// area, and the phases that read and change the area's message files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/area_run.h"
#include "core/kelpie.h"
#include "core/plan.h"
#include "platform/platform.h"

constexpr int kHeaderSize = 190;

// Entry states.
constexpr int16_t kAbsent = 0;
constexpr int16_t kMarked = 1;
constexpr int16_t kPresent = 2;

// Attribute bits the deletion rules test.
constexpr int16_t kAttributeReceived = 0x0004;
constexpr int16_t kAttributeSent = 0x0008;

// The 190-byte stored-message header that opens every message file; names as
// the stored layout has them. Offsets: fromUserName 0, toUserName 36,
// subject 72, dateTime 144, timesRead 164, destNode 166, origNode 168, cost
// 170, origNet 172, destNet 174, fill 176 (its bytes 4 and 5, offset 180, hold
// the message's packed DOS date), replyTo 184, attribute 186, nextReply 188.
// Texts are kept as the raw bytes of their fields, terminated or not.
struct MessageHeader {
  uint8_t fromUserName[36];
  uint8_t toUserName[36];
  uint8_t subject[72];
  uint8_t dateTime[20];
  int16_t timesRead;
  int16_t destNode;
  int16_t origNode;
  int16_t cost;
  int16_t origNet;
  int16_t destNet;
  uint8_t fill[8];
  int16_t replyTo;
  int16_t attribute;
  int16_t nextReply;
};

void decode_message_header(const uint8_t* bytes, MessageHeader* header);
void encode_message_header(const MessageHeader& header, uint8_t* bytes);
// The packed DOS date kept in the header's fill bytes.
int16_t message_date(const MessageHeader& header);

// One message of the area, 14 bytes. Next reply comes before reply to, the
// reverse of the header's order.
struct MessageEntry {
  int16_t state;
  int16_t old_number;
  int16_t new_number;
  int16_t date;
  int16_t next_reply;
  int16_t reply_to;
  int16_t attribute;
};
static_assert(sizeof(MessageEntry) == 14, "a table entry is seven words");

// M entries in one zero-filled block, used from position 1.
struct MessageTable {
  MessageEntry* entry;
  int16_t size;  // M
};

struct ScanResult {
  int16_t highest = 0;  // highest number among the files that could be read
  int16_t count = 0;    // n, files found
  // The numbers of the messages the scan read that the run could not
  // rewrite in place, ascending. Asked of the host only by a run that may
  // rewrite headers (renumbering with relinking, or in an echomail area).
  std::vector<int16_t> unwritable;
  // For a renumbering run, the identity of the file each number was read
  // from, ascending by number: the journal knows the files by them.
  struct Identified {
    int16_t number;
    FileIdentity file;
  };
  std::vector<Identified> identities;
  bool identity_of(int16_t number, FileIdentity* file) const;
  // Not ok when the run ends here: a directory that cannot be read whole, a
  // number above M or more files than M - 1 (exit 7).
  Status status = Status::go_on();

  bool unwritable_number(int16_t number) const;
};

// The number a message file's name stands for: spaces and tabs skipped, then
// read_decimal (one optional sign, the digits up to the first non-digit, the
// low 16 bits of their value). No digits give 0.
int16_t parse_message_number(const char* name);

// Reads the header of message `number` under its canonical name into a
// present entry; false when the file cannot be opened or holds less than a
// header. `writable`, when given, tells whether the run could rewrite it
// (see ScanResult::unwritable).
bool read_message_entry(AreaRun& run, int16_t number, MessageEntry* entry, bool* writable = nullptr,
                        FileIdentity* identity = nullptr);

// Reads the directory of the run's message path into positions 1..n.
ScanResult scan_message_area(AreaRun& run, MessageTable* table);
// Old number of a minus old number of b: negative, zero or positive. The
// difference is taken in int, so numbers far apart never wrap round.
int compare_old_numbers(const MessageEntry* a, const MessageEntry* b);
void sort_message_table(MessageTable* table, int n);

// A count of positions from a caller, kept within the table: 0..M - 1.
inline int positions_in_table(const MessageTable* table, int n) {
  if (n > table->size - 1) return table->size - 1;
  return n < 0 ? 0 : n;
}

// The deletion rules on positions 1..n of `entry` (position 0 unused). They
// only ever set entries to kMarked.
void mark_sent(MessageEntry* entry, int n);
void mark_received(MessageEntry* entry, int n);
// True when a packed date word holds a date: month 1 to 12, day not 0.
bool is_packed_date(uint16_t date);
// Marks every entry dated before `cutoff` (packed dates, unsigned order). A
// read message whose date word is no date is never marked; an absent entry
// (date 0) is marked by any cut-off after 1980.
void mark_older_than(MessageEntry* entry, int n, uint16_t cutoff);
// Marks everything between the first `keep_first` and the last `keep_last`
// present messages; in an echomail area message 1 is the first kept.
void mark_outside_ends(MessageEntry* entry, int n, int keep_first, int keep_last, bool echomail);

// The packed date `days` days before `today`; says "Kill older than: ..."
// into `output` when there is one. Days of 0 or less give today. A date before 1980 gives 0
// (nothing is older).
uint16_t cutoff_date_on(const CalendarDate& today, int16_t days, Output* output);

// Marks by every rule whose flag is set; says the rule headings into `output`.
void select_for_deletion(Output& output, const RunSettings& settings, MessageTable* table, int n);
// The number marked, after sparing message 1 of an echomail area.
int count_marked(Output& output, const RunSettings& settings, MessageTable* table, int n);

// Renumbering steps that touch no file, on positions of `entry`.
// Moves the present entries of first..n, in order, to first..n' and gives
// each its position as new number; the dropped entries (marked or absent) are
// left, in some order, in n'+1..n. Returns n'.
int compact_survivors(MessageEntry* entry, int first, int n);
// Echomail: translates the reply fields of position 1 after compaction.
void relink_first_message(MessageEntry* entry, int last);
// Translates the reply fields of first..last after compaction. A positive
// value naming a survivor becomes its new number wherever it stands; one
// naming a file that keeps its number through the renumbering (above the
// last new number, or message 1 of an echomail area, for which
// `kept_in_place` says a file is there) stays; any other positive value, a
// deleted or missing message, becomes 0. Values of 0 and below stay.
using KeptInPlace = std::function<bool(int16_t number)>;
void relink_survivors(MessageEntry* entry, int first, int last, const KeptInPlace& kept_in_place = nullptr);

// Replaces the two reply words of a message file's header in place. With
// `links_known` false the header is only read (a failure is reported as
// ever) and the file keeps its own reply words.
void rewrite_reply_fields(AreaRun& run, const char* path, int16_t reply_to, int16_t next_reply, bool links_known);

// Whether the run deletes the file of position p itself (rather than
// leaving it, or sharing the deletion of the entry before it of its number);
// `first` is the first position the deletions look at.
bool deletes_file_of(const MessageEntry* entry, int n, int p, int first);

// What renumbering decides on the table before it renames anything.
struct RenumberDecision {
  bool refused = false;
  char reason[80] = {};
  int last = 0;              // the new highest position
  bool first_known = false;  // echomail: 1.MSG gets the reply words of position 1
  std::vector<bool> rewritten;  // by position: the header gets its reply words
};
// Makes the decisions on positions 1..n of the sorted table, as though every
// marked message were gone: refuses, or compacts and relinks `entry` in
// place and tells which headers are rewritten. `kept_in_place` as
// relink_survivors'.
void plan_renumbering(AreaRun& run, MessageEntry* entry, int n, const KeptInPlace& kept_in_place,
                      RenumberDecision* decision);

// The run's plan, made on the sorted and marked table before the first
// change: the files to delete and, with -R, the renumbering (refused, or
// every survivor's new number and reply words, and whether the pointers
// move). The table is left as it was. A renumbering plan knows each file by
// its identity, for the journal.
Plan make_plan(AreaRun& run, const MessageTable* table, const ScanResult& scan);

// What renumbering after the deletions will change, judged from the table
// before the first deletion, as though every marked message goes.
struct RenumberPreview {
  int16_t highest;      // the highest message number afterwards
  bool changes_names;   // a message file is deleted or renamed
};
RenumberPreview renumber_preview(const RunSettings& settings, const MessageTable* table, int n);

// The first part of the area that renumbering will change and this process
// may not, in `path`: the message directory when names change in it, or a
// message file whose header is rewritten (1.MSG of an echomail area too).
// False when there is none.
// `error`: the host's reason.
bool find_unwritable_in_area(const AreaRun& run, const MessageTable* table, const ScanResult& scan,
                             const RenumberPreview& preview, char (&path)[kMessagePathSize], int* error);
