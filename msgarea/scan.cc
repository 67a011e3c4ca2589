// The stored message header, message file names, and the scan that reads the
// area's directory once into the message table, then sorts it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/changes.h"
#include "core/kelpie.h"
#include "msgarea/msgarea.h"
#include "platform/bytes.h"

void decode_message_header(const uint8_t* b, MessageHeader* h) {
  std::memcpy(h->fromUserName, b, 36);
  std::memcpy(h->toUserName, b + 36, 36);
  std::memcpy(h->subject, b + 72, 72);
  std::memcpy(h->dateTime, b + 144, 20);
  h->timesRead = get_i16(b + 164);
  h->destNode = get_i16(b + 166);
  h->origNode = get_i16(b + 168);
  h->cost = get_i16(b + 170);
  h->origNet = get_i16(b + 172);
  h->destNet = get_i16(b + 174);
  std::memcpy(h->fill, b + 176, 8);
  h->replyTo = get_i16(b + 184);
  h->attribute = get_i16(b + 186);
  h->nextReply = get_i16(b + 188);
}

void encode_message_header(const MessageHeader& h, uint8_t* b) {
  std::memcpy(b, h.fromUserName, 36);
  std::memcpy(b + 36, h.toUserName, 36);
  std::memcpy(b + 72, h.subject, 72);
  std::memcpy(b + 144, h.dateTime, 20);
  put_i16(b + 164, h.timesRead);
  put_i16(b + 166, h.destNode);
  put_i16(b + 168, h.origNode);
  put_i16(b + 170, h.cost);
  put_i16(b + 172, h.origNet);
  put_i16(b + 174, h.destNet);
  std::memcpy(b + 176, h.fill, 8);
  put_i16(b + 184, h.replyTo);
  put_i16(b + 186, h.attribute);
  put_i16(b + 188, h.nextReply);
}

int16_t message_date(const MessageHeader& h) { return get_i16(h.fill + 4); }

int16_t parse_message_number(const char* name) {
  while (*name == ' ' || *name == '\t') ++name;
  return read_decimal(&name);
}

bool read_message_entry(AreaRun& run, int16_t number, MessageEntry* entry, bool* writable, FileIdentity* identity) {
  char path[kMessagePathSize];
  if (!message_file_path(run.settings, number, path)) return false;
  // A run that may rewrite headers learns here, at no cost when it may,
  // which files it could not rewrite.
  const uint16_t flags = run.settings.params.option_flags;
  bool can_write = true;
  int handle = (flags & kFlagRenumber) && (flags & (kFlagRelink | kFlagEchomail))
                   ? run.changes.open_to_read(path, &can_write, identity)
                   : identity ? open_identified_file(path, OpenMode::read, identity) : open_file(path, OpenMode::read);
  if (handle < 0) return false;
  if (writable) *writable = can_write;
  uint8_t bytes[kHeaderSize];
  long moved = read_file(handle, bytes, kHeaderSize);
  close_file(handle);
  if (moved != kHeaderSize) return false;
  MessageHeader header;
  decode_message_header(bytes, &header);
  entry->state = kPresent;
  entry->old_number = number;
  entry->new_number = 0;
  entry->date = message_date(header);
  entry->next_reply = header.nextReply;
  entry->reply_to = header.replyTo;
  entry->attribute = header.attribute;
  return true;
}

bool ScanResult::unwritable_number(int16_t number) const {
  return std::binary_search(unwritable.begin(), unwritable.end(), number);
}

bool ScanResult::identity_of(int16_t number, FileIdentity* file) const {
  auto at = std::lower_bound(identities.begin(), identities.end(), number,
                             [](const Identified& i, int16_t n) { return i.number < n; });
  if (at == identities.end() || at->number != number) return false;
  *file = at->file;
  return true;
}

// A directory that exists but cannot be read whole would look like an area
// with fewer messages; the run ends instead, before anything is changed.
static Status directory_unreadable(Output& output, const char* message_path) {
  output.out("Can't read directory %s\n", message_path);
  return Status::end_run(kExitNoDirectory);
}

// After exit 7's line: the option that lets the area through, from the
// rest of the directory's names (read, not opened). The area needs a table
// past its highest number and one more position than it has files. -M
// holds it when that is 4500 or less and --max-messages does not take its
// place; past that only --max-messages does; past 32767 nothing does.
static void hint_table_size(Output& output, const RunSettings& s, DirSearch* search, int16_t number, int files) {
  int highest = number;
  char name[256];
  while (next_search(search, name, int(sizeof name)) == 1) {
    highest = std::max(highest, int(parse_message_number(name)));
    ++files;
  }
  const int needed = std::max(highest, files + 1);
  if (needed <= kMostMaxMessages && s.long_max_messages == 0) {
    output.hint("-M raises the maximum, up to 4500\n");
  } else if (needed <= kMostLongMaxMessages) {
    output.hint("--max-messages N raises the maximum past 4500, up to 32767; this area needs %d\n", needed);
  }
}

ScanResult scan_message_area(AreaRun& run, MessageTable* table) {
  const RunSettings& s = run.settings;
  const bool talk = run.talk();
  const int limit = table->size;         // M: the highest number accepted
  const int positions = table->size - 1;  // position 0 is never used
  ScanResult result;
  // A renumbering run's journal knows every file by its identity, which the
  // open of the scan learns at no cost.
  // So does one that keeps what it deletes (--archive).
  const bool identify = (s.params.option_flags & kFlagRenumber) != 0 || s.archive;

  char pattern[kMessagePathSize];
  DirSearch search;
  int length = std::snprintf(pattern, sizeof pattern, "%s*.MSG", s.message_path);
  bool searching = length >= 0 && size_t(length) < sizeof pattern && start_search(pattern, &search) == 0;
  run.output.out("Checking:\n");
  if (!searching) {
    result.status = directory_unreadable(run.output, s.message_path);
    return result;
  }

  // A host name is at most 255 characters.
  char name[256];
  int found;
  while ((found = next_search(&search, name, int(sizeof name))) == 1) {
    int16_t number = parse_message_number(name);
    if (number > limit || result.count >= positions) {
      if (number > limit) {
        run.output.out("Message number %d exceeds max limit\n", number);
      } else {
        run.output.out("Too many message files (more than %d)\n", positions);
      }
      hint_table_size(run.output, s, &search, number, result.count + 1);
      end_search(&search);
      result.status = Status::end_run(kExitNumberTooHigh);
      return result;
    }
    ++result.count;
    // A file that cannot be read whole stays absent: all zero, old number too.
    MessageEntry* entry = &table->entry[result.count];
    bool writable = true;
    FileIdentity file;
    if (!read_message_entry(run, number, entry, &writable, identify ? &file : nullptr)) continue;
    if (!writable) result.unwritable.push_back(number);
    if (identify) result.identities.push_back({number, file});
    if (talk) run.output.out("%5d\r", number);
    if (number > result.highest) result.highest = number;
  }
  end_search(&search);
  if (found < 0) {
    result.status = directory_unreadable(run.output, s.message_path);
    return result;
  }
  if (talk) run.output.out("\n");
  // A file of one number read twice (7.MSG for 07.MSG) gives one entry here.
  std::sort(result.unwritable.begin(), result.unwritable.end());
  result.unwritable.erase(std::unique(result.unwritable.begin(), result.unwritable.end()), result.unwritable.end());
  // Entries of one number were read from the one file its name stands for.
  std::stable_sort(result.identities.begin(), result.identities.end(),
                   [](const ScanResult::Identified& a, const ScanResult::Identified& b) { return a.number < b.number; });
  return result;
}

int compare_old_numbers(const MessageEntry* a, const MessageEntry* b) {
  return int(a->old_number) - int(b->old_number);
}

void sort_message_table(MessageTable* table, int n) {
  n = positions_in_table(table, n);
  if (n < 2) return;
  std::sort(table->entry + 1, table->entry + n + 1,
            [](const MessageEntry& a, const MessageEntry& b) { return compare_old_numbers(&a, &b) < 0; });
}
