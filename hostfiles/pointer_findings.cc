// The pointer files' defects for --check: each file read once, whole or a
// batch of records at a time, and nothing written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "hostfiles/hostfiles.h"
#include "msgarea/check.h"
#include "platform/bytes.h"
#include "platform/platform.h"

namespace {

// Takes three values at most, and snprintf cuts the result at 159 characters. Findings that need a
// fourth number append it with std::to_string.
std::string text(const char* format, long a, long b = 0, long c = 0) {
  char out[160];
  std::snprintf(out, sizeof out, format, a, b, c);
  return out;
}

// The file's bytes; false when it is not there (nothing to check) or could
// not be read (noted).
bool read_pointer_file(const std::string& path, std::vector<uint8_t>* bytes, AreaCheck* check) {
  // Cleared first so that a failure which sets no errno, such as a file that ends before its
  // stated length, is noted as EIO and not under a stale error.
  errno = 0;
  if (read_whole_file(path.c_str(), bytes, true)) return true;
  if (errno != ENOENT && errno != ENOTDIR) check->unread.push_back({path, errno != 0 ? errno : EIO});
  return false;
}

void check_lastread(const RunSettings& s, AreaCheck* check) {
  const std::string path = std::string(s.message_path) + "LASTREAD";
  std::vector<uint8_t> bytes;
  if (!read_pointer_file(path, &bytes, check)) return;
  if (bytes.size() % 2 != 0)
    check->findings.push_back({"lastread-odd", "LASTREAD",
                               text("holds %ld bytes, not a whole number of 2-byte words", long(bytes.size()))});
  // The bound leaves an odd last byte out: 5 bytes give the words at 0 and 2, reported as pointers
  // 1 and 2.
  for (size_t at = 0; at + 2 <= bytes.size(); at += 2) {
    const int16_t word = get_i16(&bytes[at]);
    // The word is signed here, so 0xFFFF is -1 and passes; the two other pointer files compare
    // unsigned, where it is 65535 and a finding.
    if (word <= check->highest) continue;
    Finding f{"lastread-beyond", "LASTREAD",
              text("pointer %ld is %ld, above the highest message number %ld", long(at / 2 + 1), word, check->highest)};
    f.mend = Finding::Mend::lastread;
    check->findings.push_back(f);
  }
}

void check_user_file(const RunSettings& s, AreaCheck* check) {
  constexpr long kRecord = 1024, kBatch = 256 * kRecord;
  int handle = open_linked_file(s.user_file, OpenMode::read);
  if (handle < 0) {
    if (errno != ENOENT && errno != ENOTDIR) check->unread.push_back({s.user_file, errno});
    return;
  }
  const long length = file_length(handle);
  // The caller admits areas 0 to 255 only, which puts the word at 256 to 766, inside the 1024-byte
  // record.
  const size_t offset = size_t(256 + 2 * s.area_number);
  std::vector<uint8_t> batch(static_cast<size_t>(kBatch));
  bool whole = length >= 0;
  long record = 0;
  for (long done = 0; whole && done + kRecord <= length;) {
    // Rounded down to whole records: with 2500 bytes left it asks for 2048, and the last 452 are
    // never read, only reported below.
    const long want = std::min(kBatch, (length - done) / kRecord * kRecord);
    const long got = read_file_at(handle, done, batch.data(), want);
    // Less than one record, an error or the end of the file stops the loop as a failed read. A
    // longer short read still counts: 1500 bytes check one record, and the next read starts at
    // 1024.
    whole = got >= kRecord;
    for (long at = 0; whole && at + kRecord <= got; at += kRecord) {
      ++record;
      const uint16_t word = get_u16(&batch[size_t(at) + offset]);
      if (word <= uint16_t(check->highest)) continue;
      Finding f{"user-beyond", s.user_file,
                text("record %ld is %ld for area %ld, above the highest message number ", record, word, s.area_number) +
                    std::to_string(check->highest)};
      f.mend = Finding::Mend::user;
      check->findings.push_back(f);
    }
    done += got / kRecord * kRecord;
  }
  // Kept before close_file, which may change errno.
  const int error = errno;
  close_file(handle);
  if (!whole) {
    // Findings from the records already read stay in the list beside this entry.
    check->unread.push_back({s.user_file, length < 0 || error == 0 ? EIO : error});
    return;
  }
  if (length % kRecord != 0)
    check->findings.push_back({"userdat-partial", s.user_file,
                               text("holds %ld bytes, not a whole number of 1,024-byte records", length)});
}

void check_lread_file(const RunSettings& s, AreaCheck* check) {
  const std::string path = std::string(s.message_path) + "LREAD.DAT";
  std::vector<uint8_t> bytes;
  if (!read_pointer_file(path, &bytes, check)) return;
  // Its rebuild drops a piece shorter than a record: with one there, the
  // file is left as it is.
  const bool partial = bytes.size() % 8 != 0;
  if (partial)
    check->findings.push_back({"lread-partial", "LREAD.DAT",
                               text("holds %ld bytes, not a whole number of 8-byte records", long(bytes.size()))});
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    for (int k = 0; k < 2; ++k) {
      // The two pointers are the words at bytes 4 and 6 of the 8-byte record.
      const uint16_t word = get_u16(&bytes[at + 4 + 2 * size_t(k)]);
      if (word <= uint16_t(check->highest)) continue;
      Finding f{"lread-beyond", "LREAD.DAT",
                text("record %ld pointer %ld is %ld, above the highest message number ", long(at / 8 + 1), k + 1, word) +
                    std::to_string(check->highest)};
      if (!partial) f.mend = Finding::Mend::lread;
      check->findings.push_back(f);
    }
  }
}

}  // namespace

void check_pointer_files(const RunSettings& s, AreaCheck* check) {
  check_lastread(s, check);
  // With area number -1 only LASTREAD is checked, as record_pointer_files also stops there.
  if (s.area_number == -1) return;
  if (s.area_number >= 0 && s.area_number < 256 && !s.no_user_file) check_user_file(s, check);
  if (s.release_120) check_lread_file(s, check);
}
