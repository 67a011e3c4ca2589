// The journal of a renumbering run: what is recorded before the first change,
// and how a later run finishes from it.
#include "app/recorded_run.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "core/changes.h"
#include "core/journal.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/platform.h"

namespace {

constexpr size_t kNameSize = sizeof run_settings.message_path + 16;

struct Names {
  char journal[kNameSize];
  char temp[kNameSize];
  char directory[kNameSize];  // the message directory, for its sync
};

Names names_in_area() {
  Names n;
  std::snprintf(n.journal, sizeof n.journal, "%s%s", run_settings.message_path, kJournalName);
  std::snprintf(n.temp, sizeof n.temp, "%s%s", run_settings.message_path, kJournalTempName);
  std::snprintf(n.directory, sizeof n.directory, "%s.", run_settings.message_path);
  return n;
}

Names current_names;
Journal current;          // this run's journal, its flags once written
uint8_t current_header[kJournalHeaderSize];  // its first bytes as written
bool current_written = false;

// LREAD.DAT's records go from the file into the journal a piece at a time,
// twice: once for the checksum, once for the writing.
struct LreadRecords {
  int handle = -1;
  uint32_t records = 0;
  bool read(uint8_t* bytes, size_t size) const {
    for (size_t done = 0; done < size;) {
      long got = read_file(handle, bytes + done, long(size - done));
      if (got <= 0) return false;
      done += size_t(got);
    }
    return true;
  }
  bool rewind() const { return handle < 0 || seek_file(handle, 0, SeekFrom::start) == 0; }
  ~LreadRecords() {
    if (handle >= 0) close_file(handle);
  }
};

// The whole file, or false.
bool read_whole_file(const char* path, std::vector<uint8_t>* bytes) {
  int handle = open_file(path, OpenMode::read);
  if (handle < 0) return false;
  long length = file_length(handle);
  bool whole = length >= 0;
  if (whole) {
    bytes->resize(size_t(length));
    long done = 0;
    while (whole && done < length) {
      long got = read_file(handle, bytes->data() + done, length - done);
      whole = got > 0;
      if (whole) done += got;
    }
  }
  close_file(handle);
  return whole;
}

std::vector<uint16_t> whole_words(const std::vector<uint8_t>& bytes, size_t step, size_t offset) {
  std::vector<uint16_t> words;
  for (size_t at = 0; at + step <= bytes.size(); at += step)
    words.push_back(uint16_t(bytes[at + offset] | bytes[at + offset + 1] << 8));
  return words;
}

// The word at `offset` of each whole 1024-byte record, read a batch of
// records at a time: USER.DAT can hold tens of thousands of users.
bool read_user_words(const char* path, size_t offset, std::vector<uint16_t>* words) {
  constexpr long kRecord = 1024, kBatch = 256 * kRecord;
  int handle = open_file(path, OpenMode::read);
  if (handle < 0) return false;
  long length = file_length(handle);
  std::vector<uint8_t> batch(static_cast<size_t>(kBatch));
  words->clear();
  bool whole = length >= 0;
  for (long done = 0; whole && done + kRecord <= length;) {
    long want = std::min(kBatch, (length - done) / kRecord * kRecord);
    long got = read_file(handle, batch.data(), want);
    whole = got >= kRecord;
    for (long at = 0; whole && at + kRecord <= got; at += kRecord)
      words->push_back(uint16_t(batch[size_t(at) + offset] | batch[size_t(at) + offset + 1] << 8));
    // A read that stopped inside a record goes on at that record's start.
    done += got / kRecord * kRecord;
    if (whole && got % kRecord != 0) whole = seek_file(handle, done, SeekFrom::start) == done;
  }
  close_file(handle);
  return whole;
}

// The numbers of the marked messages, for the plan made before they go.
std::bitset<0x10000> marked_numbers;

// As the relinking's test of a file left in place, asked before the
// deletions: the file is there and no marked message of its number goes.
bool kept_in_place_as_planned(int16_t number) {
  char path[kMessagePathSize];
  return !marked_numbers[uint16_t(number)] && message_file_path(number, path) && exists_as_planned(path);
}

void record_pointer_files(const RunSettings& s, Journal* j, LreadRecords* lread) {
  std::vector<uint8_t> bytes;
  char path[kNameSize];
  std::snprintf(path, sizeof path, "%sLASTREAD", s.message_path);
  if (read_whole_file(path, &bytes)) {
    j->flags |= kJournalLastread;
    j->lastread = whole_words(bytes, 2, 0);
  }
  if (s.area_number == -1) return;
  if (s.area_number < 256 && read_user_words("USER.DAT", size_t(256 + 2 * s.area_number), &j->user_words)) {
    j->flags |= kJournalUser;
    j->area_number = s.area_number;
  }
  if (s.release_120) {
    // The records the rebuild reads: LREAD.DAT, or what a rebuild cut short
    // left in LREAD.OLD. They are copied into the journal as it is written.
    j->flags |= kJournalLread;
    char dat[kNameSize], old[kNameSize];
    std::snprintf(dat, sizeof dat, "%sLREAD.DAT", s.message_path);
    std::snprintf(old, sizeof old, "%sLREAD.OLD", s.message_path);
    const char* source = exists_as_planned(dat) ? dat : exists_as_planned(old) ? old : nullptr;
    if (!source) return;
    lread->handle = open_file(source, OpenMode::read);
    const long length = lread->handle >= 0 ? file_length(lread->handle) : -1;
    if (length >= 0 && length / 8 <= 0xFFFFFFFF) {
      lread->records = uint32_t(length / 8);
    } else {
      j->flags = uint16_t(j->flags & ~kJournalLread);  // the rebuild will fail as well
    }
  }
}

// Writes the journal, its LREAD.DAT records copied from the file; false
// when it cannot be written. Records that cannot be read are left out, as
// the rebuild will fail as well; records that changed between the two
// readings make the journal fail.
bool write_journal(Journal* j, const LreadRecords& lread) {
  uint32_t records = lread.records;
  uint32_t seen = 0xFFFFFFFFu;  // the checksum of the records read
  const JournalSource source = [&lread, &seen](uint8_t* bytes, size_t size) {
    if (!lread.read(bytes, size)) return false;
    seen = journal_crc(seen, bytes, size);
    return true;
  };
  uint32_t checksum;
  if (!journal_checksum(*j, records, source, &checksum)) {
    j->flags = uint16_t(j->flags & ~kJournalLread);
    records = 0;
    journal_checksum(*j, 0, source, &checksum);
  } else if (!lread.rewind()) {
    return false;
  }
  const uint32_t first_reading = seen;
  seen = 0xFFFFFFFFu;
  bool first = true;
  return record_file_in_pieces(current_names.journal, current_names.temp, current_names.directory,
                               [&](const PieceWriter& write) {
                                 return put_journal(*j, records, checksum, source,
                                                    [&](const uint8_t* bytes, size_t size) {
                                                      if (first) std::memcpy(current_header, bytes, kJournalHeaderSize);
                                                      first = false;
                                                      return write(bytes, size);
                                                    }) &&
                                        (records == 0 || seen == first_reading);
                               }) == 0;
}

[[noreturn]] void refuse_journal(const Names& names) {
  std::printf("Journal %s does not match the area; nothing changed\n", names.journal);
  end_process(kExitJournalMismatch);
}

// Where each survivor of a journal lies now.
struct Whereabouts {
  bool at_old = false;
  bool at_new = false;
  bool new_taken = false;  // another file holds the new name
  FileIdentity other;      // that file
};

bool moves(const JournalMessage& m) { return !(m.flags & kJournalInPlace) && m.old_number != m.new_number; }

// The name a survivor has once renumbered.
bool final_path(const JournalMessage& m, char (&path)[kMessagePathSize]) {
  return message_file_path((m.flags & kJournalInPlace) ? m.old_number : m.new_number, path);
}

Whereabouts find_survivor(const JournalMessage& m) {
  Whereabouts w;
  char path[kMessagePathSize];
  FileIdentity id;
  if (message_file_path(m.old_number, path) && file_identity(path, &id) == 0) w.at_old = id == m.file;
  if (!moves(m)) return w;
  if (message_file_path(m.new_number, path) && file_identity(path, &id) == 0) {
    w.at_new = id == m.file;
    w.new_taken = !w.at_new;
    w.other = id;
  }
  return w;
}

// Carries the journal's changes out from wherever the interrupted run
// stopped. False when a change failed: the journal stays.
bool apply_journal(const Journal& j) {
  const int failures = failures_noted();
  char path[kMessagePathSize], new_path[kMessagePathSize];
  for (const JournalMessage& m : j.deletions) {
    FileIdentity id;
    if (!message_file_path(m.old_number, path) || file_identity(path, &id) != 0 || !(id == m.file)) continue;
    if (delete_or_describe(path) != 0) {
      std::printf("Can't delete %s\n", path);
      note_failure();
      return false;
    }
  }
  for (const JournalMessage& m : j.positions) {
    if (!final_path(m, new_path)) return false;
    if ((m.flags & kJournalHasFile) && moves(m)) {
      if (!message_file_path(m.old_number, path)) return false;
      Whereabouts w = find_survivor(m);
      // A rename that fell back to a link and was cut short before the
      // unlink leaves the file under both names: the old one goes.
      if (w.at_old && w.at_new) {
        if (delete_or_describe(path) != 0) {
          std::printf("Can't delete %s\n", path);
          note_failure();
          return false;
        }
      } else if (w.at_old && rename_or_describe(path, new_path) != 0) {
        std::printf("Could not rename %s to %s\n", path, new_path);
        note_failure();
        return false;
      }
    }
    if (m.flags & kJournalRewrite) rewrite_reply_fields(new_path, m.reply_to, m.next_reply, true);
  }
  if (failures_noted() != failures) return false;
  if (!(j.flags & kJournalPointers)) return true;

  // The pointer files from the values they held before the run, through the
  // table of old and new numbers the run had.
  std::vector<MessageEntry> entries(j.positions.size() + 2);
  for (size_t p = 0; p < j.positions.size(); ++p) {
    entries[p + 1].state = kPresent;
    entries[p + 1].old_number = j.positions[p].old_number;
    entries[p + 1].new_number = j.positions[p].new_number;
  }
  const MessageTable table{entries.data(), int16_t(entries.size())};
  const int16_t highest = int16_t(j.positions.size());
  if (j.flags & kJournalLastread) update_lastread_file(&table, highest, &j.lastread);
  if (j.flags & kJournalUser) update_user_file(&table, highest, j.area_number, &j.user_words);
  if (j.flags & kJournalLread) update_lread_file(&table, highest, &j.lread);
  return failures_noted() == failures;
}

}  // namespace

const char* journal_path() { return current_names.journal; }

void complete_recorded_run() {
  const Names names = names_in_area();
  // A journal not yet renamed into place was written before the first
  // change of its run: nothing needs finishing.
  if (exists_as_planned(names.temp)) delete_or_describe(names.temp);
  if (!exists_as_planned(names.journal)) return;
  if (describe_change("Would complete the interrupted run recorded in %s\n", names.journal)) end_process(kExitDone);

  std::vector<uint8_t> bytes;
  Journal j;
  if (!read_whole_file(names.journal, &bytes) || !decode_journal(bytes.data(), bytes.size(), &j)) refuse_journal(names);
  // Before anything is changed every survivor must be in its old place or
  // its new one, and a new name still to be taken may hold only a file that
  // goes first: one to delete, or a survivor renamed before it.
  std::map<std::pair<uint64_t, uint64_t>, size_t> order;  // file -> its position; deletions first
  for (const JournalMessage& m : j.deletions) order[{m.file.device, m.file.inode}] = 0;
  for (size_t p = 0; p < j.positions.size(); ++p)
    if (j.positions[p].flags & kJournalHasFile) order[{j.positions[p].file.device, j.positions[p].file.inode}] = p + 1;
  for (size_t p = 0; p < j.positions.size(); ++p) {
    const JournalMessage& m = j.positions[p];
    if (!(m.flags & kJournalHasFile)) continue;
    Whereabouts w = find_survivor(m);
    if (!w.at_old && !w.at_new) refuse_journal(names);
    if (w.at_old && w.new_taken) {
      auto holder = order.find({w.other.device, w.other.inode});
      if (holder == order.end() || holder->second > p) refuse_journal(names);
    }
  }
  std::printf("Completing the interrupted run recorded in %s\n", names.journal);
  // The run's counts are of its own job, not of the one it finishes.
  const RunCounts counts = run_counts;
  // The renames and the pointer files reach the disk before the journal
  // goes.
  const bool done = apply_journal(j) && commit_names(names.directory) == 0 &&
                    drop_recorded_file(names.journal, names.directory) == 0;
  run_counts = counts;
  if (!done) {
    note_failure();
    end_process(kExitDone);
  }
}

bool record_run(const MessageTable* table, const ScanResult& scan) {
  const RunSettings& s = run_settings;
  current_names = names_in_area();
  current = Journal{};
  current_written = false;
  const int n = positions_in_table(table, scan.count);
  const int first = (s.params.option_flags & kFlagEchomail) ? 2 : 1;
  std::vector<MessageEntry> copy(table->entry, table->entry + table->size);
  Journal& j = current;

  marked_numbers.reset();
  char path[kMessagePathSize];
  for (int p = 1; p <= n; ++p) {
    if (copy[size_t(p)].state == kMarked) marked_numbers.set(uint16_t(copy[size_t(p)].old_number));
    if (!deletes_file_of(copy.data(), n, p) || !message_file_path(copy[size_t(p)].old_number, path)) continue;
    JournalMessage m;
    m.flags = kJournalDelete | kJournalHasFile;
    m.old_number = copy[size_t(p)].old_number;
    if (file_identity(path, &m.file) == 0) j.deletions.push_back(m);
  }
  RenumberPlan plan;
  plan_renumbering(copy.data(), n, kept_in_place_as_planned, &plan);
  // A refused renumbering renames nothing, and each deletion is whole.
  if (plan.refused) return true;

  bool changes = !j.deletions.empty();
  for (int p = 1; p <= plan.last; ++p) {
    const MessageEntry& e = copy[size_t(p)];
    JournalMessage m;
    m.old_number = e.old_number;
    m.new_number = e.new_number;
    m.reply_to = e.reply_to;
    m.next_reply = e.next_reply;
    const bool rewritten = p >= first ? plan.rewritten[size_t(p)] : plan.first_known;
    if (rewritten) m.flags |= kJournalRewrite;
    if ((p >= first || plan.first_known) && message_file_path(e.old_number, path) &&
        file_identity(path, &m.file) == 0)
      m.flags |= kJournalHasFile;
    // Position 1 of an echomail area keeps its name; its new number is the
    // pointer rules' own.
    if (p < first) m.flags |= kJournalInPlace;
    changes = changes || rewritten || (p >= first && e.old_number != p);
    j.positions.push_back(m);
  }
  std::vector<MessageEntry>().swap(copy);
  LreadRecords lread;
  if (plan.last != scan.highest) {
    j.flags |= kJournalPointers;
    record_pointer_files(s, &j, &lread);
    changes = true;
  }
  if (!changes || !write_journal(&j, lread)) return !changes;
  // From here on only the journal's flags are asked for.
  const uint16_t flags = j.flags;
  j = Journal{};
  j.flags = flags;
  current_written = true;
  return true;
}

bool run_records(uint16_t flag) { return current_written && (current.flags & flag) != 0; }

void finish_recorded_run(bool keep, bool pointers_kept) {
  if (!current_written) return;
  if (keep && !pointers_kept && (current.flags & kJournalPointers)) {
    // The pointer files are done and on disk; the journal stays for the
    // changes that failed. A later run must not move the pointers again from
    // their old values: users may have moved them meanwhile. Only the
    // header's flags and checksum change, in one write; a write cut short
    // leaves a journal that no run applies.
    current.flags = uint16_t(current.flags & ~kJournalPointers);
    change_journal_flags(current_header, current.flags);
    int handle = open_for_update(current_names.journal);
    if (handle < 0 ||
        update_at(handle, 0, current_header, long(kJournalHeaderSize)) != long(kJournalHeaderSize) ||
        commit_update(handle) != 0)
      note_failure();
    if (handle >= 0) close_file(handle);
  }
  if (keep) return;
  // The renames and the pointer files reach the disk before the journal
  // goes.
  if (commit_names(current_names.directory) != 0 ||
      drop_recorded_file(current_names.journal, current_names.directory) != 0)
    note_failure();
  current_written = false;
}
