// The plan of a run, made on the table before the first change: which files
// go, and how renumbering compacts the survivors to 1, 2, 3 ... and relinks
// their reply chains; and the one step of a plan on a message file, the
// rewrite of a header's reply words, which the executor (core/execute.h)
// calls through SystemFileSteps. Nothing here renames or deletes a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/changes.h"
#include "core/kelpie.h"
#include "msgarea/msgarea.h"

static int first_position(const RunSettings& s) { return (s.params.option_flags & kFlagEchomail) ? 2 : 1; }

// True when an entry of the same old number is still present. Equal numbers
// (7.MSG and 07.MSG both read as 7) lie side by side in the sorted table.
static bool number_kept_elsewhere(const MessageEntry* entry, int n, int p) {
  const int16_t number = entry[p].old_number;
  for (int i = p - 1; i >= 1 && entry[i].old_number == number; --i)
    if (entry[i].state == kPresent) return true;
  for (int i = p + 1; i <= n && entry[i].old_number == number; ++i)
    if (entry[i].state == kPresent) return true;
  return false;
}

bool deletes_file_of(const MessageEntry* entry, int n, int p, int first) {
  const MessageEntry& e = entry[p];
  if (p < first || e.state != kMarked) return false;
  // An absent entry carries no number (0): the file it stands for was never
  // read and is left alone. A file that another, kept entry also reads is
  // not deleted either.
  if (e.old_number == 0 || number_kept_elsewhere(entry, n, p)) return false;
  // The entries of one number share one deletion: a second one could find
  // another file answering to the name (7.msg beside 7.MSG) and delete a
  // message nobody read.
  return !(p > first && entry[p - 1].old_number == e.old_number);
}

int compact_survivors(MessageEntry* entry, int first, int n) {
  int w = first;
  for (int r = first; r <= n; ++r) {
    if (entry[r].state != kPresent) continue;
    // A swap rather than a copy keeps the dropped entries above the
    // survivors, where the rename fallback looks for the marked ones.
    if (r != w) std::swap(entry[w], entry[r]);
    entry[w].new_number = int16_t(w);
    ++w;
  }
  return w - 1;
}

void relink_first_message(MessageEntry* entry, int last) {
  MessageEntry& first = entry[1];
  // Reply to: the highest survivor not above it (message 1 itself gives 0,
  // its new number).
  if (first.reply_to > 0) {
    for (int p = last; p >= 1; --p) {
      if (entry[p].old_number <= first.reply_to) {
        first.reply_to = entry[p].new_number;
        break;
      }
    }
  }
  if (first.next_reply > 0) {
    for (int p = last; p >= 1; --p) {
      if (entry[p].old_number == first.next_reply) {
        first.next_reply = entry[p].new_number;
        break;
      }
    }
  }
}

// In entries first..last sorted by old number, the first position whose old
// number is `number` or more; last + 1 when there is none.
static int first_not_below(const MessageEntry* entry, int first, int last, int number) {
  int end = last + 1;
  while (first < end) {
    int middle = first + (end - first) / 2;
    if (entry[middle].old_number < number) {
      first = middle + 1;
    } else {
      end = middle;
    }
  }
  return first;
}

static bool sorted_by_old_number(const MessageEntry* entry, int first, int last) {
  for (int p = first + 1; p <= last; ++p)
    if (entry[p].old_number < entry[p - 1].old_number) return false;
  return true;
}

// The first position of first..last whose old number is `number`, or 0. In
// survivors sorted by old number a binary search finds it.
static int first_with_number(const MessageEntry* entry, int first, int last, int16_t number, bool sorted) {
  if (sorted) {
    first = first_not_below(entry, first, last, number);
    return first <= last && entry[first].old_number == number ? first : 0;
  }
  for (int s = first; s <= last; ++s)
    if (entry[s].old_number == number) return s;
  return 0;
}

void relink_survivors(MessageEntry* entry, int first, int last, const KeptInPlace& kept_in_place) {
  // Searches compare old numbers, which stay as they are, so the order in
  // which positions are handled does not matter.
  const bool sorted = sorted_by_old_number(entry, first, last);
  auto translate = [&](int16_t number) -> int16_t {
    if (number <= 0) return number;
    int s = first_with_number(entry, first, last, number, sorted);
    if (s != 0) return int16_t(s);
    // A name from first to last is taken by whichever survivor is renamed
    // into it. Outside them (above the last, or message 1 of an echomail
    // area below the first) a file renumbering leaves alone is still the
    // message the link named; with no file there the message is gone.
    if ((number < first || number > last) && kept_in_place && kept_in_place(number)) return number;
    return 0;
  };
  for (int j = first; j <= last; ++j) {
    entry[j].reply_to = translate(entry[j].reply_to);
    entry[j].next_reply = translate(entry[j].next_reply);
  }
}

// Position 1 of an echomail area keeps its name while the others are
// numbered from 2, and 1.MSG gets its reply fields, so it must be message 1.
// An unreadable file (number 0) there is harmless, unless message 1 sorted
// behind it or there is a readable 0.MSG: the entries of number 0 come in no
// set order, and that message would be the one left in place or renamed.
static bool echomail_starts_with_message_one(AreaRun& run, const MessageEntry* entry, int n) {
  if (entry[1].old_number == 1) return true;
  if (entry[1].old_number != 0) return false;
  for (int p = 2; p <= n; ++p)
    if (entry[p].old_number == 1) return false;
  MessageEntry zero;
  return !read_message_entry(run, 0, &zero);
}

// The first position of an entry of `number` in `state` among first..n, or
// 0. In a table sorted by old number (`sorted`) the entries of one number
// lie together, and a binary search finds them.
static int position_of(const MessageEntry* entry, int first, int n, int number, int16_t state, bool sorted) {
  int q = first;
  if (sorted) {
    for (q = first_not_below(entry, first, n, number); q <= n && entry[q].old_number == number; ++q)
      if (entry[q].state == state) return q;
    return 0;
  }
  for (; q <= n; ++q)
    if (entry[q].state == state && entry[q].old_number == number) return q;
  return 0;
}

// Renumbering renames in ascending order and a rename never replaces a file.
// It can still lose or scramble a message when a name it moves into belongs
// to a file that is wanted, so it is refused before anything moves. Writes
// the reason into `reason` and returns true then.
static bool find_renumber_obstacle(AreaRun& run, const MessageEntry* entry, int n, bool echomail,
                                   char (&reason)[80]) {
  const int first = echomail ? 2 : 1;
  if (echomail && n >= 1 && !echomail_starts_with_message_one(run, entry, n)) {
    std::snprintf(reason, sizeof reason, "no message 1 in an echomail area");
    return true;
  }
  const bool sorted = sorted_by_old_number(entry, 1, n);
  int j = first;  // the new number of the next survivor
  for (int r = first; r <= n; ++r) {
    if (entry[r].state != kPresent) continue;
    const int16_t number = entry[r].old_number;
    // An earlier survivor of the same number, message 1 of an echomail area
    // included.
    if (position_of(entry, 1, r - 1, number, kPresent, sorted) != 0) {
      std::snprintf(reason, sizeof reason, "message number %d is held by two files", number);
      return true;
    }
    if (number != j) {
      // A survivor holding the name is renamed away first when it lies
      // below; one above would move only later, upward (behind a number
      // below 1 such as 0.MSG).
      int holder = position_of(entry, first, n, j, kPresent, sorted);
      if (holder > r) {
        std::snprintf(reason, sizeof reason, "message %d is in the way of message %d", j, number);
        return true;
      }
      // Any other file at the name must be a marked message whose deletion
      // failed, which the rename clears; anything else (a file the scan
      // could not read, or one it never saw) is in the way.
      char path[kMessagePathSize];
      if (holder == 0 && message_file_path(run.settings, int16_t(j), path) && run.changes.exists_as_planned(path) &&
          position_of(entry, first, n, j, kMarked, sorted) == 0) {
        std::snprintf(reason, sizeof reason, "unreadable message %d is in the way", j);
        return true;
      }
    }
    ++j;
  }
  return false;
}

void rewrite_reply_fields(AreaRun& run, const char* path, int16_t reply_to, int16_t next_reply, bool links_known) {
  Changes& changes = run.changes;
  int handle = changes.open_for_update(path);
  if (handle < 0) {
    const int error = errno;
    run.report_failure("Can't open", path, error);
    return;
  }
  uint8_t bytes[kHeaderSize];
  const long got = read_file(handle, bytes, kHeaderSize);
  if (got != kHeaderSize) {
    const int error = got < 0 ? errno : EIO;  // a file shorter than a header
    close_file(handle);
    run.report_failure("Can't open", path, error);
    return;
  }
  if (!links_known) {
    close_file(handle);
    return;
  }
  uint8_t as_read[kHeaderSize];
  std::memcpy(as_read, bytes, sizeof as_read);
  MessageHeader header;
  decode_message_header(bytes, &header);
  header.replyTo = reply_to;
  header.nextReply = next_reply;
  encode_message_header(header, bytes);
  // A header that holds its words already is not written again. Only what
  // the interrupted run a completion finishes wrote may not be on the disk
  // yet: that is synced with the rest.
  if (std::memcmp(as_read, bytes, kHeaderSize) == 0) {
    if (run.counts.completed) {
      changes.close_update(handle);
    } else {
      close_file(handle);
    }
    return;
  }
  const long put = changes.update_at(handle, 0, bytes, kHeaderSize);
  if (put != kHeaderSize) {
    const int error = put < 0 ? errno : ENOSPC;  // a write cut short
    // A write cut short may have left a reply word half written: the header
    // goes back as it was read, so the links are at worst not yet moved.
    changes.update_at(handle, 0, as_read, kHeaderSize);
    run.report_failure("Can't write", path, error);
  } else {
    // The log counts the headers whose words change, and a dry run
    // describes those same headers.
    ++run.counts.relinked;
    changes.describe_change("Would relink %s: reply to %d, next reply %d\n", path, reply_to, next_reply);
  }
  changes.close_update(handle);
}

void plan_renumbering(AreaRun& run, MessageEntry* entry, int n, const KeptInPlace& kept_in_place,
                      RenumberDecision* plan) {
  const RunSettings& s = run.settings;
  const bool echomail = (s.params.option_flags & kFlagEchomail) != 0;
  const bool relink = (s.params.option_flags & kFlagRelink) != 0;
  const int first = first_position(s);
  plan->refused = find_renumber_obstacle(run, entry, n, echomail, plan->reason);
  if (plan->refused) return;

  int last = compact_survivors(entry, first, n);
  if (echomail && n == 0) last = 0;  // no message 1 to keep: nothing survives
  plan->last = last;
  plan->first_known = false;
  if (echomail && n >= 1) {
    relink_first_message(entry, last);
    // Position 1 holds an unreadable file (number 0) when the scan could not
    // read 1.MSG. Its reply fields were never read, so a 1.MSG that reads now
    // keeps its own rather than the zeros of the empty entry.
    plan->first_known = entry[1].old_number == 1;
  }
  // A link that relinking clears must still reach the header, so whether a
  // survivor had links at all is taken before the translation.
  plan->rewritten.assign(size_t(last) + 1, false);
  for (int j = first; j <= last; ++j)
    plan->rewritten[size_t(j)] = relink && (entry[j].next_reply != 0 || entry[j].reply_to != 0);
  relink_survivors(entry, first, last, kept_in_place);
}

Plan make_plan(AreaRun& run, const MessageTable* table, const ScanResult& scan) {
  const RunSettings& s = run.settings;
  const int n = positions_in_table(table, scan.count);
  const int first = first_position(s);
  Plan plan;
  plan.renumber = (s.params.option_flags & kFlagRenumber) != 0;
  // Only a renumbering run keeps a journal, or one that keeps what it
  // deletes (--archive); a journal knows its files by their identities.
  const bool identities = plan.renumber || s.archive;
  std::vector<bool> marked(0x10000, false);
  // A large area's plan is most of what the run holds: its vectors get the
  // room they need and no more.
  int deletions = 0;
  for (int p = 1; p <= n; ++p) deletions += deletes_file_of(table->entry, n, p, first);
  plan.deletions.reserve(size_t(deletions));
  for (int p = 1; p <= n; ++p) {
    const MessageEntry& e = table->entry[p];
    if (e.state == kMarked) marked[uint16_t(e.old_number)] = true;
    if (!deletes_file_of(table->entry, n, p, first)) continue;
    PlannedMessage m;
    m.flags = kPlanDelete;
    m.old_number = e.old_number;
    if (identities && scan.identity_of(e.old_number, &m.file)) m.flags |= kPlanHasFile;
    plan.deletions.push_back(m);
  }
  if (!plan.renumber) return plan;

  // Renumbering is decided as though every marked message were gone: a file
  // left in place keeps the links to it when it is there and is none of them.
  std::vector<MessageEntry> copy(table->entry, table->entry + n + 1);
  const KeptInPlace kept_in_place = [&](int16_t number) {
    char name[kMessagePathSize];
    return !marked[uint16_t(number)] && message_file_path(s, number, name) && run.changes.exists_as_planned(name);
  };
  RenumberDecision decided;
  plan_renumbering(run, copy.data(), n, kept_in_place, &decided);
  if (decided.refused) {
    plan.refused = true;
    std::memcpy(plan.reason, decided.reason, sizeof plan.reason);
    return plan;
  }
  plan.positions.reserve(size_t(decided.last));
  for (int p = 1; p <= decided.last; ++p) {
    const MessageEntry& e = copy[size_t(p)];
    PlannedMessage m;
    m.old_number = e.old_number;
    m.new_number = e.new_number;
    m.reply_to = e.reply_to;
    m.next_reply = e.next_reply;
    if (p >= first ? decided.rewritten[size_t(p)] : decided.first_known) m.flags |= kPlanRewrite;
    if ((p >= first || decided.first_known) && scan.identity_of(e.old_number, &m.file)) m.flags |= kPlanHasFile;
    // Position 1 of an echomail area keeps its name; its new number is the
    // pointer rules' own.
    if (p < first) m.flags |= kPlanInPlace;
    plan.positions.push_back(m);
  }
  if (decided.last != scan.highest) plan.flags |= kPlanPointers;
  return plan;
}
