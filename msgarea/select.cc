// The deletion rules: they mark entries of the sorted table, on a date they
// are handed; the clock is read only by cutoff_date. Nothing here touches a
// file.
#include <cstdio>

#include "core/kelpie.h"
#include "msgarea/msgarea.h"

void mark_sent(MessageEntry* entry, int n) {
  for (int p = 1; p <= n; ++p)
    if (entry[p].attribute & kAttributeSent) entry[p].state = kMarked;
}

void mark_received(MessageEntry* entry, int n) {
  for (int p = 1; p <= n; ++p)
    if (entry[p].attribute & kAttributeReceived) entry[p].state = kMarked;
}

bool is_packed_date(uint16_t date) {
  const int month = (date >> 5) & 0x0F, day = date & 0x1F;
  return month >= 1 && month <= 12 && day != 0;
}

// A message whose date word holds no date (tools that leave the field empty
// write 0) would sort before every cut-off; it is not known to be old. An
// absent entry has no date word at all: its 0 keeps it older than any
// cut-off after 1980, as ever.
void mark_older_than(MessageEntry* entry, int n, uint16_t cutoff) {
  for (int p = 1; p <= n; ++p) {
    if (entry[p].state != kAbsent && !is_packed_date(uint16_t(entry[p].date))) continue;
    if (uint16_t(entry[p].date) < cutoff) entry[p].state = kMarked;
  }
}

// Under -V, names once each message the age rule kept for want of a date.
static void name_undated_messages(Output& output, const RunSettings& s, const MessageEntry* entry, int n) {
  if (!s.verbose || s.quiet) return;
  for (int p = 1; p <= n; ++p) {
    const MessageEntry& e = entry[p];
    if (e.state == kAbsent || is_packed_date(uint16_t(e.date))) continue;
    // Entries of one number (7.MSG and 07.MSG) lie side by side and were
    // read from the one file that the name stands for.
    if (p > 1 && entry[p - 1].state != kAbsent && entry[p - 1].old_number == e.old_number) continue;
    char path[kMessagePathSize];
    if (message_file_path(s, e.old_number, path)) output.out("No date in %s; kept by the age rule\n", path);
  }
}

void mark_outside_ends(MessageEntry* entry, int n, int keep_first, int keep_last, bool echomail) {
  // The tail walk counts present messages down from n but never passes
  // position keep_first, nor position 1.
  int p = n;
  for (int r = keep_last; r > 0 && p > keep_first && p >= 1; --p)
    if (entry[p].state == kPresent) --r;
  // Message 1 of an echomail area is the first kept message.
  int k = echomail ? 2 : 1;
  for (int c = echomail ? 1 : 0; c < keep_first && k <= p; ++k)
    if (entry[k].state == kPresent) ++c;
  for (int i = k; i <= p; ++i) entry[i].state = kMarked;
}

static bool is_leap_year(int year) { return year % 4 == 0; }

static int days_in_month(int month, int year) {
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kLengths[(month - 1) % 12];
}

uint16_t cutoff_date_on(const CalendarDate& today, int16_t days, Output* output) {
  int year = today.year, month = today.month, day = today.day;
  if (month < 1 || month > 12) month = 1;  // a clock never says so; keeps the table in range
  // Steps back by whole months; the day may pass the length of the month
  // reached for a moment, a later step brings it back into range.
  for (int r = days; r > 0;) {
    if (day > r) {
      day -= r;
      r = 0;
      continue;
    }
    int previous = month == 1 ? 12 : month - 1;
    int m = days_in_month(previous, year);
    if (month == 1) {
      --year;
      month = 12;
    } else {
      --month;
    }
    if (m <= r) {
      r -= m;
    } else {
      day = m + day - r;
      r = 0;
    }
  }
  if (output) output->out("Kill older than: %02d-%02d-%4d\n", month, day, year);
  // Packed dates hold the years 1980 to 2107.
  if (year < 1980) return 0;
  if (year > 2107) return 0xFFFF;
  return uint16_t((year - 1980) * 512 + month * 32 + day);
}

static uint16_t cutoff_date(Output& output, int16_t days, bool quiet) {
  return cutoff_date_on(today_date(), days, quiet ? nullptr : &output);
}

void select_for_deletion(Output& output, const RunSettings& s, MessageTable* table, int n) {
  const uint16_t flags = s.params.option_flags;
  n = positions_in_table(table, n);
  if (flags & kFlagKillSent) {
    print_progress(output, s, "Marking messages that have been sent........\n");
    mark_sent(table->entry, n);
  }
  if (flags & kFlagKillReceived) {
    print_progress(output, s, "Marking messages that have been received....\n");
    mark_received(table->entry, n);
  }
  if (flags & kFlagByDays) {
    print_progress(output, s, "Marking old messages....\n");
    const uint16_t cutoff = cutoff_date(output, s.params.days, s.quiet);
    // Named before the marking: an unreadable file's entry, absent until
    // then, is marked by any cut-off and is no message without a date.
    name_undated_messages(output, s, table->entry, n);
    mark_older_than(table->entry, n, cutoff);
  }
  if (flags & kFlagKeepEnds) {
    if (!s.quiet)
      output.out("Marking messages after #%i and before the highest %i messages.....\n", s.params.keep_first,
                  s.params.keep_last);
    mark_outside_ends(table->entry, n, s.params.keep_first, s.params.keep_last,
                      (flags & kFlagEchomail) != 0);
  }
}

int count_marked(Output& output, const RunSettings& s, MessageTable* table, int n) {
  n = positions_in_table(table, n);
  print_progress(output, s, "Counting messages to be killed....\n");
  if (s.params.option_flags & kFlagEchomail) {
    // Message 1 of an echomail area is never deleted. It is normally at
    // position 1; files that sort before it (unreadable ones, numbers below
    // 1) would leave it further up, so it is spared wherever it is.
    for (int p = 1; p <= n; ++p)
      if (table->entry[p].state == kMarked && (p == 1 || table->entry[p].old_number == 1))
        table->entry[p].state = kPresent;
  }
  int marked = 0;
  for (int p = 1; p <= n; ++p)
    if (table->entry[p].state == kMarked) ++marked;
  return marked;
}
