// The message area: the stored message header, the in-memory table of the
// area, and the phases that read and change the area's message files.
#pragma once

#include <cstdint>

constexpr int kHeaderSize = 190;

// Entry states.
constexpr int16_t kAbsent = 0;
constexpr int16_t kMarked = 1;
constexpr int16_t kPresent = 2;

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
  int16_t highest;  // highest number among the files that could be read
  int16_t count;    // n, files found
};

// Reads the directory of run_settings.message_path into positions 1..n.
// Ends the process with 7 on a number above M, or more files than M - 1.
ScanResult scan_message_area(MessageTable* table);
void sort_message_table(MessageTable* table, int n);

// Marks by every rule whose flag is set; prints the rule headings.
void select_for_deletion(MessageTable* table, int n);
// The number marked, after sparing message 1 of an echomail area.
int count_marked(MessageTable* table, int n);

void delete_marked(const MessageTable* table, int n);
// The new highest message number, or kRenumberRefused when renumbering would
// lose a message (nothing renamed or rewritten then).
constexpr int kRenumberRefused = -1;
int renumber_messages(MessageTable* table, int n);
