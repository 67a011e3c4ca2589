// A plan's steps on this system's files, and the pointer files as a plan
// records them for its journal.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "msgarea/msgarea.h"
#include "platform/platform.h"

bool read_whole_file(const char* path, std::vector<uint8_t>* bytes, bool linked) {
  int handle = linked ? open_linked_file(path, OpenMode::read) : open_file(path, OpenMode::read);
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

namespace {

std::vector<uint16_t> whole_words(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> words;
  for (size_t at = 0; at + 2 <= bytes.size(); at += 2) words.push_back(uint16_t(bytes[at] | bytes[at + 1] << 8));
  return words;
}

// The word at `offset` of each whole 1024-byte record, read a batch of
// records at a time: USER.DAT can hold tens of thousands of users. A batch
// of 64 KiB stays in the processor's caches; one of 256 KiB read 20 MB
// slower on the machines measured.
bool read_user_words(const char* path, size_t offset, std::vector<uint16_t>* words) {
  constexpr long kRecord = 1024, kBatch = 64 * kRecord;
  int handle = open_linked_file(path, OpenMode::read);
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

}  // namespace

void record_pointer_files(AreaRun& run, Plan* plan, char* lread_source, size_t size) {
  const RunSettings& s = run.settings;
  lread_source[0] = '\0';
  std::vector<uint8_t> bytes;
  char path[sizeof s.message_path + 16];
  std::snprintf(path, sizeof path, "%sLASTREAD", s.message_path);
  if (read_whole_file(path, &bytes, true)) {
    plan->flags |= kPlanLastread;
    plan->lastread = whole_words(bytes);
  }
  if (s.area_number == -1) return;
  if (moves_user_word(s) && read_user_words(s.user_file, kUserWordsOffset + 2 * size_t(s.area_number), &plan->user_words)) {
    plan->flags |= kPlanUser;
    plan->area_number = s.area_number;
  }
  if (!s.release_120) return;
  // The records the rebuild reads.
  plan->flags |= kPlanLread;
  LreadFiles files;
  // A link refused here was refused before: its file cannot be read either.
  const char* source = !find_lread_files(s, &files)                  ? files.shown
                       : run.changes.exists_as_planned(files.dat) ? files.dat
                       : run.changes.exists_as_planned(files.old) ? files.old
                                                                  : nullptr;
  if (source) std::snprintf(lread_source, size, "%s", source);
}

void SystemFileSteps::rewrite_links(AreaRun& run, const char* path, int16_t reply_to, int16_t next_reply,
                              bool links_known) {
  rewrite_reply_fields(run, path, reply_to, next_reply, links_known);
}

PlanSteps::Moved SystemFileSteps::move_pointers(AreaRun& run, const Plan& plan, bool recorded) {
  const RunSettings& s = run.settings;
  // The table of old and new numbers the plan has, in its positions.
  entries_.assign(plan.positions.size() + 2, MessageEntry());
  for (size_t p = 0; p < plan.positions.size(); ++p) {
    entries_[p + 1].state = kPresent;
    entries_[p + 1].old_number = plan.positions[p].old_number;
    entries_[p + 1].new_number = plan.positions[p].new_number;
  }
  const MessageTable table{entries_.data(), int16_t(entries_.size())};
  const int16_t highest = planned_highest(plan);
  const bool clamp = (plan.flags & kPlanClamp) != 0;
  Moved moved;
  if ((!recorded || (plan.flags & kPlanLastread)) &&
      !update_lastread_file(run, &table, highest, recorded ? &plan.lastread : nullptr, clamp))
    moved.failed |= kPlanLastread;
  if (!recorded && s.area_number == -1) return moved;
  // A journal that recorded USER.DAT has it moved, whatever this run was told.
  if (recorded ? (plan.flags & kPlanUser) != 0 : moves_user_word(s)) {
    if (user_file_later_ && !recorded) {
      pending_ = true;
      moved_ = moved;
      return moved;
    }
    switch (update_user_file(run, &table, highest, recorded ? plan.area_number : s.area_number,
                             recorded ? &plan.user_words : nullptr, clamp)) {
      case PointerUpdate::done: break;
      case PointerUpdate::failed: moved.failed |= kPlanUser; break;
      case PointerUpdate::no_memory: moved.status = Status::end_run(kExitNoUserBuffer); return moved;
    }
  }
  if ((recorded ? (plan.flags & kPlanLread) != 0 : s.release_120) &&
      !update_lread_file(run, &table, highest, recorded ? &plan.lread : nullptr, clamp))
    moved.failed |= kPlanLread;
  entries_.clear();
  return moved;
}

UserWords SystemFileSteps::user_words(AreaRun& run) {
  // The table move_pointers made stays while USER.DAT is pending.
  table_ = MessageTable{entries_.data(), int16_t(entries_.size())};
  return UserWords{&run, &table_, int16_t(entries_.size() - 2), run.settings.area_number, nullptr};
}

PlanSteps::Moved SystemFileSteps::finish_pointers(AreaRun& run, PointerUpdate user) {
  Moved moved = moved_;
  pending_ = false;
  switch (user) {
    case PointerUpdate::done: break;
    case PointerUpdate::failed: moved.failed |= kPlanUser; break;
    case PointerUpdate::no_memory: moved.status = Status::end_run(kExitNoUserBuffer); return moved;
  }
  const MessageTable table{entries_.data(), int16_t(entries_.size())};
  if (run.settings.release_120 && !update_lread_file(run, &table, int16_t(entries_.size() - 2)))
    moved.failed |= kPlanLread;
  entries_.clear();
  return moved;
}
