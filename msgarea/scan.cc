// The stored message header, message file names, and the scan that reads the
// area's directory once into the message table, then sorts it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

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

bool message_file_path(int16_t number, char (&path)[kMessagePathSize]) {
  // "%s%i.MSG", put together by hand: a run names every message several
  // times, and the format would cost more than the lookups.
  char digits[8];
  int n = 0;
  unsigned value = number < 0 ? unsigned(-int(number)) : unsigned(number);
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const size_t prefix = std::strlen(run_settings.message_path);
  if (prefix + (number < 0 ? 1 : 0) + size_t(n) + 4 >= sizeof path) {
    path[0] = '\0';
    return false;
  }
  std::memcpy(path, run_settings.message_path, prefix);
  char* out = path + prefix;
  if (number < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, ".MSG", 5);
  return true;
}

int16_t parse_message_number(const char* name) {
  while (*name == ' ' || *name == '\t') ++name;
  return read_decimal(&name);
}

namespace {

// The messages the scan could read but the run could not rewrite in place.
std::set<int16_t>& unwritable_messages() {
  static std::set<int16_t> numbers;
  return numbers;
}

}  // namespace

bool scanned_unwritable(int16_t number) { return unwritable_messages().count(number) != 0; }

bool read_message_entry(int16_t number, MessageEntry* entry) {
  char path[kMessagePathSize];
  if (!message_file_path(number, path)) return false;
  // A run that may rewrite headers learns here, at no cost when it may,
  // which files it could not rewrite.
  const uint16_t flags = run_settings.params.option_flags;
  bool writable = true;
  int handle = (flags & kFlagRenumber) && (flags & (kFlagRelink | kFlagEchomail)) ? open_to_read(path, &writable)
                                                                                   : open_file(path, OpenMode::read);
  if (handle < 0) return false;
  if (writable) {
    unwritable_messages().erase(number);
  } else {
    unwritable_messages().insert(number);
  }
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

// A directory that exists but cannot be read whole would look like an area
// with fewer messages; the run ends instead, before anything is changed.
[[noreturn]] static void directory_unreadable(const char* message_path) {
  std::printf("Can't read directory %s\n", message_path);
  end_process(kExitNoDirectory);
}

ScanResult scan_message_area(MessageTable* table) {
  const RunSettings& s = run_settings;
  const bool talk = s.verbose && !s.quiet;
  const int limit = table->size;         // M: the highest number accepted
  const int positions = table->size - 1;  // position 0 is never used
  ScanResult result{0, 0};
  unwritable_messages().clear();

  char pattern[kMessagePathSize];
  DirSearch search;
  int length = std::snprintf(pattern, sizeof pattern, "%s*.MSG", s.message_path);
  bool searching = length >= 0 && size_t(length) < sizeof pattern && start_search(pattern, &search) == 0;
  std::printf("Checking:\n");
  if (!searching) directory_unreadable(s.message_path);

  // A host name is at most 255 characters.
  char name[256];
  int found;
  while ((found = next_search(&search, name, int(sizeof name))) == 1) {
    int16_t number = parse_message_number(name);
    if (number > limit) {
      std::printf("Message number %d exceeds max limit\n", number);
      if (s.max_messages < kMostMaxMessages) print_hint("-M raises the maximum, up to 4500\n");
      end_search(&search);
      end_process(kExitNumberTooHigh);
    }
    if (result.count >= positions) {
      std::printf("Too many message files (more than %d)\n", positions);
      if (s.max_messages < kMostMaxMessages) print_hint("-M raises the maximum, up to 4500\n");
      end_search(&search);
      end_process(kExitNumberTooHigh);
    }
    ++result.count;
    // A file that cannot be read whole stays absent: all zero, old number too.
    MessageEntry* entry = &table->entry[result.count];
    if (!read_message_entry(number, entry)) continue;
    if (talk) std::printf("%5d\r", number);
    if (number > result.highest) result.highest = number;
  }
  end_search(&search);
  if (found < 0) directory_unreadable(s.message_path);
  if (talk) std::printf("\n");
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
