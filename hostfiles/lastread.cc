// The last-read pointers that Ilex keeps, moved to the new message numbers
// after renumbering: the area's LASTREAD, the per-area words of USER.DAT, and
// the release 1.20 LREAD.DAT, which is rebuilt through LREAD.OLD.
#include "hostfiles/lastread.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/changes.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/ascii.h"
#include "platform/bytes.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

// UserRecord, 1024 bytes: the name (zero-terminated) at 0, then one unsigned
// last-read word per area (hostfiles.h).
constexpr long kUserRecordSize = 1024;
constexpr int kUserBatchRecords = 24;
constexpr long kUserBatchBytes = kUserBatchRecords * kUserRecordSize;

// LreadRecord, 8 bytes: 4 bytes kept as they are, then two unsigned pointers.
constexpr long kLreadRecordSize = 8;
// LREAD.DAT moves through buffers of this many records each way.
constexpr long kLreadBatchRecords = 512;
// LASTREAD words read at a time.
constexpr long kLastreadBatchWords = 1024;

}  // namespace

PointerSearch::PointerSearch(const MessageTable* table, int16_t highest, int lowest, bool as_signed, bool compact)
    : as_signed_(as_signed), answer_(compact ? 0 : 0x10000, 0) {
  // From the top down, a position can be found first only when its key is
  // below every key above it; those keys fall, so reversed they rise.
  std::vector<uint16_t> keys;
  int below = 0x10000;
  for (int i = positions_in_table(table, highest); i >= lowest; --i) {
    int k = key(uint16_t(table->entry[i].old_number));
    if (k >= below) continue;
    below = k;
    keys.push_back(uint16_t(k));
    new_numbers_.push_back(table->entry[i].new_number);
  }
  std::reverse(keys.begin(), keys.end());
  std::reverse(new_numbers_.begin(), new_numbers_.end());
  if (compact) {
    keys_ = std::move(keys);
    return;
  }
  // Each of them answers the values from its key up to the next one's.
  for (size_t w = 0; w < keys.size(); ++w) {
    size_t end = w + 1 < keys.size() ? keys[w + 1] : 0x10000;
    std::fill(answer_.begin() + keys[w], answer_.begin() + long(end), uint16_t(w + 1));
  }
}

uint16_t PointerSearch::search(uint16_t key) const {
  // The last range that starts at or below the key.
  auto above = std::upper_bound(keys_.begin(), keys_.end(), key);
  return uint16_t(above - keys_.begin());
}

int16_t map_lastread_pointer(const PointerSearch& search, int16_t pointer) {
  if (pointer <= 0) return pointer;
  int16_t new_number;
  return search.find(uint16_t(pointer), &new_number) ? new_number : 0;
}

uint16_t map_user_pointer(const PointerSearch& search, uint16_t pointer, bool* matched) {
  *matched = false;
  if (pointer == 0) return 0;
  int16_t new_number;
  if (!search.find(pointer, &new_number)) return 1;
  *matched = true;
  return uint16_t(new_number);
}

bool map_lread_pointers(const PointerSearch& search, uint16_t* first, uint16_t* second) {
  int16_t a = 0, b = 0;
  bool first_mapped = *first != 0 && search.find(*first, &a);
  bool second_mapped = *second != 0 && search.find(*second, &b);
  if (!first_mapped && !second_mapped) return false;
  *first = uint16_t(first_mapped ? a : b);
  *second = uint16_t(second_mapped ? b : a);
  return true;
}

int16_t map_lastread_pointer(const MessageTable* table, int16_t highest, int16_t pointer) {
  if (pointer <= 0) return pointer;
  for (int i = positions_in_table(table, highest); i >= 1; --i)
    if (table->entry[i].old_number <= pointer) return table->entry[i].new_number;
  return 0;
}

uint16_t map_user_pointer(const MessageTable* table, int16_t highest, uint16_t pointer, bool* matched) {
  *matched = false;
  if (pointer == 0) return 0;
  for (int i = positions_in_table(table, highest); i >= 1; --i) {
    if (uint16_t(table->entry[i].old_number) <= pointer) {
      *matched = true;
      return uint16_t(table->entry[i].new_number);
    }
  }
  return 1;
}

bool map_lread_pointers(const MessageTable* table, int16_t highest, uint16_t* first, uint16_t* second) {
  bool first_mapped = false, second_mapped = false;
  for (int i = positions_in_table(table, highest); i >= 2 && !(first_mapped && second_mapped); --i) {
    uint16_t old_number = uint16_t(table->entry[i].old_number);
    uint16_t new_number = uint16_t(table->entry[i].new_number);
    if (!first_mapped && *first != 0 && *first >= old_number) {
      *first = new_number;
      first_mapped = true;
    }
    if (!second_mapped && *second != 0 && *second >= old_number) {
      *second = new_number;
      second_mapped = true;
    }
  }
  if (!first_mapped && !second_mapped) return false;
  if (!first_mapped) *first = *second;
  if (!second_mapped) *second = *first;
  return true;
}

bool update_lastread_file(AreaRun& run, const MessageTable* table, int16_t highest,
                          const std::vector<uint16_t>* recorded, bool clamp) {
  const RunSettings& s = run.settings;
  Changes& changes = run.changes;
  char path[sizeof s.message_path + 16];
  std::snprintf(path, sizeof path, "%sLASTREAD", s.message_path);
  int handle = changes.open_for_update(path, true);
  if (handle < 0) {
    // An area nobody has read yet has no LASTREAD: no pointers to move.
    const int error = errno;
    if (error == ENOENT) {
      if (run.talk()) run.output.out("No %s: no pointers to move\n", path);
      return true;
    }
    run.report_failure("Can't open", path, error);
    return false;
  }
  long length = file_length(handle);
  if (length < 0) {
    const int error = errno;
    close_file(handle);
    run.report_failure("Can't read", path, error);
    return false;
  }
  bool show = s.verbose || !s.quiet;
  if (show) run.output.out("Updating %s:\n", path);
  int pointers = 0, changed = 0;
  bool whole = true;  // every pointer read and written
  const PointerSearch search(table, highest, 1, true);
  // Read a batch of words at a time and write it back whole in one call
  // (LASTREAD is small: one batch as a rule). A last odd byte belongs to no
  // pointer and is left alone.
  uint8_t words[2 * kLastreadBatchWords], old_words[2 * kLastreadBatchWords];
  long offset = 0;
  while (offset + 2 <= length) {
    long want = std::min((length - offset) / 2, kLastreadBatchWords) * 2;
    const long moved = read_file_at(handle, offset, words, want);
    long got = moved / 2 * 2;
    if (got < 2) {
      const int error = moved < 0 ? errno : EIO;
      run.report_failure("Can't read", path, error);
      whole = false;
      break;
    }
    std::copy(words, words + got, old_words);
    int batch_pointers = 0;
    for (long at = 0; at < got; at += 2) {
      // Words the recorded file did not have are not the run's to move.
      const size_t index = size_t((offset + at) / 2);
      if (recorded && index >= recorded->size()) continue;
      int16_t old_value = recorded ? int16_t((*recorded)[index]) : get_i16(words + at);
      if (old_value <= 0) continue;
      int16_t new_value = clamp ? std::min(old_value, highest) : map_lastread_pointer(search, old_value);
      ++batch_pointers;
      if (new_value != old_value) ++changed;
      put_i16(words + at, new_value);
    }
    const long put = batch_pointers > 0 ? changes.update_at(handle, offset, words, got) : got;
    if (put != got) {
      const int error = put < 0 ? errno : ENOSPC;
      // A write cut short may have left some words half written: the batch
      // goes back as it was read, so its pointers are at worst not yet moved.
      changes.update_at(handle, offset, old_words, got);
      run.report_failure("Can't write", path, error);
      whole = false;
      break;
    }
    pointers += batch_pointers;
    if (show) {
      for (long at = 0; at < got; at += 2) {
        const size_t index = size_t((offset + at) / 2);
        if (recorded && index >= recorded->size()) continue;
        int16_t old_value = recorded ? int16_t((*recorded)[index]) : get_i16(old_words + at);
        if (old_value > 0) run.output.out(" %d ->%d\n", old_value, get_i16(words + at));
      }
    }
    offset += got;
  }
  if (whole && changes.commit_update(handle) != 0) {
    const int error = errno;
    run.report_failure("Can't write", path, error);
    whole = false;
  }
  close_file(handle);
  if (whole) add_pointer_count(&run.counts.lastread_changed, changed);
  changes.describe_change("Would update %s: %d of %d pointers change\n", path, changed, pointers);
  return whole;
}

namespace {

// `value` right-aligned in `width` characters (more when it needs more).
char* put_number(char* out, unsigned value, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = width - n; pad > 0; --pad) *out++ = ' ';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// "\r%5d -> %5d: (%d) %-40.40s" with the user's name, put together by hand
// at the end of `lines`: a verbose run prints one for nearly every user, and
// the format would cost more than the rest of the update. The lines of a
// batch go out together.
constexpr size_t kUserLineMax = 72;  // 1 + 5 + 4 + 5 + 3 + 10 + 2 + 40
struct UserLines {
  char text[kUserBatchRecords * kUserLineMax + 1];
  size_t length = 0;
};

void add_user_line(UserLines* lines, uint16_t old_value, uint16_t new_value, int counter, const uint8_t* name) {
  char* out = lines->text + lines->length;
  *out++ = '\r';
  out = put_number(out, old_value, 5);
  out = std::copy_n(" -> ", 4, out);
  out = put_number(out, new_value, 5);
  out = std::copy_n(": (", 3, out);
  out = put_number(out, unsigned(counter), 1);
  out = std::copy_n(") ", 2, out);
  int length = 0;
  while (length < 40 && name[length] != 0) *out++ = char(name[length++]);
  for (; length < 40; ++length) *out++ = ' ';
  lines->length = size_t(out - lines->text);
}

void say_user_lines(Output& output, UserLines* lines) {
  if (lines->length == 0) return;
  output.put(lines->text, lines->length);
  lines->length = 0;
}

}  // namespace

namespace {

// One area's part of a pass over USER.DAT, as the pass goes.
struct UserArea {
  UserArea(UserWords* w, bool compact)
      : words(w),
        offset(int(kUserWordsOffset) + 2 * w->area_number),
        search(w->table, w->highest, 1, false, compact),
        show_each(w->run->talk()) {}
  UserWords* words;
  int offset;  // of the area's word in a record
  PointerSearch search;
  bool show_each;
  bool line_open = false;  // a verbose line waits for its "\n"
  UserLines lines;
  int pointers = 0, changed = 0;
  uint16_t old_values[kUserBatchRecords] = {};  // what a failed write puts back
};

}  // namespace

void update_user_words(std::vector<UserWords>& all) {
  std::vector<UserWords*> areas;
  for (UserWords& words : all) {
    words.result = PointerUpdate::done;
    if (has_user_word(words.area_number)) areas.push_back(&words);
  }
  if (areas.empty()) return;
  Changes& changes = areas.front()->run->changes;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(kUserBatchBytes)));
  if (!buffer) {
    for (UserWords* words : areas) {
      words->run->output.put("Unable to allocate memory for user file buffer\n");
      words->result = PointerUpdate::no_memory;
    }
    return;
  }
  // Every area of one run shares one USER.DAT.
  const char* user_file = areas.front()->run->settings.user_file;
  int handle = changes.open_for_update(user_file, true);
  if (handle < 0) {
    const int error = errno;
    for (UserWords* words : areas) {
      words->run->output.put("\nCouldn't find USER.DAT!!\n");
      words->run->output.reason(user_file, error);
      words->run->note_failure();
      words->result = PointerUpdate::failed;
    }
    std::free(buffer);
    return;
  }
  for (UserWords* words : areas)
    print_progress(words->run->output, words->run->settings, "Updating USER records..........\n");
  // Runs on other areas share the file: each holds it while its batches go
  // out and back, so none writes back words another has changed meanwhile.
  // The lock goes with the handle.
  const bool held = lock_file(handle) == 0;
  // A read can end early on an error as well as at the end of the file; the
  // length tells the two apart.
  const long length = held ? file_length(handle) : -1;

  // One search per area; a pass over many areas keeps them small.
  const bool compact = areas.size() > 1;
  std::vector<UserArea> state;
  state.reserve(areas.size());
  for (UserWords* words : areas) state.emplace_back(words, compact);
  const char* failure = nullptr;
  int failure_error = EIO;  // the host's reason for it, when it gave one
  int counter = 0;
  long batch_start = 0;
  if (length < 0) {
    failure = "Error reading USER.DAT!!\n";
    failure_error = errno;
  }
  while (!failure) {
    long got = read_file(handle, buffer, kUserBatchBytes);
    if (got < 0) {
      failure = "Error reading USER.DAT!!\n";
      failure_error = errno;
      break;
    }
    int records = int(got / kUserRecordSize);  // a trailing piece is left alone
    if (records == 0) {
      if (length - batch_start >= kUserRecordSize) failure = "Error reading USER.DAT!!\n";
      break;
    }
    for (UserArea& area : state) {
      const std::vector<uint16_t>* recorded = area.words->recorded;
      for (int r = 0; r < records; ++r) {
        uint8_t* record = buffer + r * kUserRecordSize;
        uint8_t* word = record + area.offset;
        area.old_values[r] = get_u16(word);
        // Users the recorded file did not have are not the run's to move.
        const size_t index = size_t(counter + r);
        if (recorded && index >= recorded->size()) continue;
        uint16_t old_value = recorded ? (*recorded)[index] : area.old_values[r];
        if (old_value == 0) continue;
        bool matched = true;
        uint16_t new_value = area.words->clamp ? std::min(old_value, uint16_t(area.words->highest))
                                               : map_user_pointer(area.search, old_value, &matched);
        ++area.pointers;
        if (new_value != old_value) ++area.changed;
        if (matched && area.show_each) {
          add_user_line(&area.lines, old_value, new_value, counter + r + 1, record);
          area.line_open = true;
        }
        put_i16(word, new_value);
      }
      say_user_lines(area.words->run->output, &area.lines);
    }
    counter += records;
    long bytes = records * kUserRecordSize;
    // The batch goes back in place without moving the file position; a read
    // that stopped inside a record goes on at that record's start.
    const long put = changes.update_at(handle, batch_start, buffer, bytes);
    bool written = put == bytes;
    if (!written) {
      failure_error = put < 0 ? errno : ENOSPC;
      // A write cut short may have left a pointer half written: the batch
      // goes back as it was read, so its pointers are at worst not yet moved.
      for (const UserArea& area : state)
        for (int r = 0; r < records; ++r) put_i16(buffer + r * kUserRecordSize + area.offset, area.old_values[r]);
      changes.update_at(handle, batch_start, buffer, bytes);
    }
    if (!written || (got != bytes && seek_file(handle, batch_start + bytes, SeekFrom::start) != batch_start + bytes)) {
      if (written) failure_error = errno;
      failure = "Error writing USER.DAT!!\n";
      break;
    }
    batch_start += bytes;
  }
  if (!failure && changes.commit_update(handle) != 0) {
    failure = "Error writing USER.DAT!!\n";
    failure_error = errno;
  }
  close_file(handle);
  std::free(buffer);
  for (UserArea& area : state) {
    UserWords& words = *area.words;
    Output& output = words.run->output;
    if (failure) {
      if (area.line_open) output.put("\n");
      output.put(failure);
      output.reason(user_file, failure_error);
      words.run->note_failure();
    } else {
      output.put("\n");
      add_pointer_count(&words.run->counts.user_changed, area.changed);
    }
    words.run->changes.describe_change("Would update %s: %d of %d pointers change\n", "USER.DAT", area.changed,
                                       area.pointers);
    words.result = failure ? PointerUpdate::failed : PointerUpdate::done;
  }
}

PointerUpdate update_user_file(AreaRun& run, const MessageTable* table, int16_t highest, int16_t area_number,
                               const std::vector<uint16_t>* recorded, bool clamp) {
  std::vector<UserWords> one{{&run, table, highest, area_number, recorded}};
  one.front().clamp = clamp;
  update_user_words(one);
  return one.front().result;
}

namespace {

// Maps the whole records of the rebuild's old bytes
// (none when it has none) and writes the kept ones to the new file. The
// records move a batch at a time; the kept ones of each batch are written
// before the next is read. False when a batch cannot be read or written.
bool copy_mapped_records(Changes& changes, const MessageTable* table, int16_t highest, FileRebuild* job,
                         const std::vector<uint8_t>* recorded, bool clamp, int* kept, int* dropped, int* changed) {
  *kept = *dropped = *changed = 0;
  if (job->in < 0 && !recorded) return true;
  const PointerSearch search(table, highest, 2, false);
  constexpr long kBatchBytes = kLreadBatchRecords * kLreadRecordSize;
  uint8_t records[kBatchBytes], written[kBatchBytes];
  // Whole records only: a trailing piece shorter than a record is dropped.
  const long length = recorded ? long(recorded->size()) : job->length;
  const long whole = length / kLreadRecordSize * kLreadRecordSize;
  for (long offset = 0; offset < whole;) {
    long want = std::min(whole - offset, kBatchBytes);
    if (recorded) {
      std::copy(recorded->begin() + offset, recorded->begin() + offset + want, records);
    } else if (read_file(job->in, records, want) != want) {
      return false;
    }
    long bytes = 0;
    for (long at = 0; at < want; at += kLreadRecordSize) {
      uint8_t* record = records + at;
      uint16_t first = get_u16(record + 4), second = get_u16(record + 6);
      const uint16_t old_first = first, old_second = second;
      if (clamp) {
        first = std::min(first, uint16_t(highest));
        second = std::min(second, uint16_t(highest));
      } else if (!map_lread_pointers(search, &first, &second)) {
        ++*dropped;
        *changed += (old_first != 0) + (old_second != 0);
        continue;
      }
      ++*kept;
      *changed += (first != old_first) + (second != old_second);
      put_i16(record + 4, first);
      put_i16(record + 6, second);
      std::copy(record, record + kLreadRecordSize, written + bytes);
      bytes += kLreadRecordSize;
    }
    offset += want;
    if (bytes > 0 && changes.rebuild_write(job, written, bytes) != bytes) return false;
  }
  return true;
}

}  // namespace

namespace {

bool same_name_without_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper_ascii(*a) != upper_ascii(*b)) return false;
  return *a == *b;
}

}  // namespace

bool find_lread_files(const RunSettings& s, LreadFiles* f) {
  std::snprintf(f->shown, sizeof f->shown, "%sLREAD.DAT", s.message_path);
  std::snprintf(f->dat, sizeof f->dat, "%s", f->shown);
  std::snprintf(f->old, sizeof f->old, "%sLREAD.OLD", s.message_path);
  f->directory[0] = '\0';
  f->linked = false;
  char target[sizeof f->dat];
  bool through_link = false;
  if (linked_file_path(f->shown, target, int(sizeof target), &through_link) != 0) {
    // Nothing to follow: the rebuild meets what is there as it is.
    return errno != ELOOP;
  }
  if (!through_link) return true;
  const char* name = target;
  for (const char* p = target; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  const size_t stem = dot ? size_t(dot - name) : std::strlen(name);
  const size_t directory = size_t(name - target);
  if (std::snprintf(f->old, sizeof f->old, "%.*s%.*s.OLD", int(directory), target, int(stem), name) >=
      int(sizeof f->old)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (same_name_without_case(f->old + directory, name)) {
    errno = EEXIST;
    return false;
  }
  std::snprintf(f->directory, sizeof f->directory, "%.*s", int(directory > 1 ? directory - 1 : directory), target);
  std::snprintf(f->dat, sizeof f->dat, "%s", target);
  f->linked = true;
  return true;
}

bool update_lread_file(AreaRun& run, const MessageTable* table, int16_t highest, const std::vector<uint8_t>* recorded,
                       bool clamp) {
  Changes& changes = run.changes;
  LreadFiles files;
  if (!find_lread_files(run.settings, &files)) {
    const int error = errno;
    run.report_failure("Can't write", files.shown, error);
    return false;
  }
  const char* dat_path = files.dat;
  const char* old_path = files.old;
  const char* shown = files.shown;

  const bool dat_exists = changes.exists_as_planned(dat_path);
  // An LREAD.OLD without an LREAD.DAT is what a rebuild cut short after its
  // move leaves: the only copy of the pointers, so it is rebuilt from, not
  // deleted. Any other LREAD.OLD goes.
  const bool left_over = !dat_exists && changes.exists_as_planned(old_path);
  if (!left_over && changes.exists_as_planned(old_path)) changes.delete_or_describe(old_path);
  // Without either file the result is an empty LREAD.DAT, and no LREAD.OLD.
  FileRebuild job;
  job.path = dat_path;
  job.backup = old_path;
  job.source = dat_exists ? FileRebuild::Source::path
                          : left_over ? FileRebuild::Source::backup : FileRebuild::Source::none;
  switch (changes.start_rebuild(&job)) {
    case RebuildStart::started: break;
    case RebuildStart::not_moved: {
      const int error = errno;
      run.report_failure("Can't rename", dat_path, error, shown);
      return false;
    }
    case RebuildStart::failed: {
      const int error = errno;
      changes.abandon_rebuild(&job);
      run.report_failure("Can't write", dat_path, error, shown);
      return false;
    }
  }
  int kept, dropped, changed;
  if (!copy_mapped_records(changes, table, highest, &job, recorded, clamp, &kept, &dropped, &changed) ||
      !changes.finish_rebuild(&job)) {
    const int error = errno;
    changes.abandon_rebuild(&job);
    run.report_failure("Can't write", dat_path, error, shown);
    return false;
  }
  bool whole = true;
  if (changes.drop_backup(&job) != 0) {
    const int error = errno;
    run.report_failure("Can't delete", old_path, error);
    whole = false;
  }
  add_pointer_count(&run.counts.lread_changed, changed);
  changes.describe_change("Would rebuild %s: %d records kept, %d dropped\n", shown, kept, dropped);
  return whole;
}
