// The journal's bytes: written whole, read back only when every count, the
// length and the checksum agree.
#include "core/journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "core/execute.h"
#include "platform/bytes.h"

namespace {

// Spelled out byte by byte, so sizeof gives 8 with no ending zero to write or compare.
constexpr uint8_t kMagic[8] = {'K', 'E', 'L', 'P', 'I', 'E', 'J', 'N'};
// Bytes 44 to 47 end the 48-byte header, so what follows the checksum is the body.
// decode_journal() relies on this when it checks the bytes in three parts.
constexpr size_t kChecksumAt = 44;
// decode_journal() refuses a journal with a flag outside this set, so a plan flag that reaches the
// journal has to be listed here too.
constexpr uint16_t kKnownFlags = kPlanPointers | kPlanLastread | kPlanUser | kPlanLread | kPlanArchive | kPlanClamp;
constexpr uint16_t kKnownRecordFlags = kPlanDelete | kPlanRewrite | kPlanHasFile | kPlanInPlace;

// Eight tables, so that the register takes eight bytes a step.
// Made once, by whichever of the runs of a process that maintains many areas
// at once comes first.
struct CrcTables {
  // t[k][b] is the register, started at 0, after byte b and then k bytes of zero.
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // 0xEDB88320 is the CRC-32 polynomial with its bits reversed, which goes with shifting the
      // low bit out first.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    // Each entry takes the one before it through one more zero byte, so t[0] has to be complete
    // before this loop.
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
  }
};
const uint32_t (*crc_tables())[256] {
  // The language initialises a local static once even when several threads arrive together, so no
  // lock is needed.
  static const CrcTables tables;
  return tables.t;
}

const uint32_t* crc_table() { return crc_tables()[0]; }

// The register of a CRC-32 in progress: start with 0xFFFFFFFF, end with the
// same taken away.
uint32_t crc_update(uint32_t c, const uint8_t* bytes, size_t size) {
  const uint32_t(*t)[256] = crc_tables();
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The register is 32 bits wide and so mixes into the first four bytes alone. Putting them
    // together by shifts gives the same value on any byte order and needs no alignment.
    const uint32_t low = c ^ (uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                              uint32_t(bytes[i + 3]) << 24);
    // The first byte still has seven behind it and goes through t[7]; the eighth has none and goes
    // through t[0].
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^ t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
  }
  // At most seven bytes are left: of 20, two steps above take 16 and this loop takes 4.
  for (; i < size; ++i) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t crc32(const uint8_t* bytes, size_t size) { return crc_update(0xFFFFFFFFu, bytes, size) ^ 0xFFFFFFFFu; }


// Bytes 10 to 15 are not written here. The caller clears the record first, because get_record()
// refuses one where they are not 0.
void put_record(uint8_t* at, const PlannedMessage& m) {
  put_i16(at, m.flags);
  put_i16(at + 2, m.old_number);
  put_i16(at + 4, m.new_number);
  put_i16(at + 6, m.reply_to);
  put_i16(at + 8, m.next_reply);
  put_u64(at + 16, m.file.device);
  put_u64(at + 24, m.file.inode);
}

// On false `m` may already be partly filled; decode_journal() then drops the whole plan it was
// building.
bool get_record(const uint8_t* at, PlannedMessage* m) {
  for (int k = 10; k < 16; ++k)
    if (at[k] != 0) return false;
  m->flags = get_u16(at);
  m->old_number = get_i16(at + 2);
  m->new_number = get_i16(at + 4);
  m->reply_to = get_i16(at + 6);
  m->next_reply = get_i16(at + 8);
  m->file.device = get_u64(at + 16);
  m->file.inode = get_u64(at + 24);
  return (m->flags & ~kKnownRecordFlags) == 0;
}

}  // namespace

namespace {

// Pieces of this size go to the sink: a whole number of records of every
// kind, and small beside the largest journals.
constexpr size_t kPieceSize = 64 * 1024;

bool archives(const Plan& j) { return (j.flags & kPlanArchive) != 0; }

// The archive's part of a version 2 journal.
size_t archive_size(const Plan& j) {
  // A directory of 10 bytes with names of 5 and 7 gives 2 + 10 + 6 + 8 = 26.
  if (!archives(j)) return 0;
  size_t size = 2 + j.archive.recorded.size();
  for (const std::string& name : j.archive.names) size += 1 + name.size();
  return size;
}

// Has to agree to the byte with what put_journal() puts out, since the header carries this length
// and decode_journal() compares it with the real one. With 3 positions, 2 deletions, 4 LASTREAD
// words, 1 user word, 1 LREAD record and no archive it is 48 + 160 + 8 + 2 + 8 = 226.
size_t journal_size(const Plan& j, uint32_t lread_records) {
  return kJournalHeaderSize + (j.positions.size() + j.deletions.size()) * kJournalRecordSize +
         2 * j.lastread.size() + 2 * j.user_words.size() + 8 * size_t(lread_records) + archive_size(j);
}

void put_header(const Plan& j, uint32_t lread_records, uint32_t checksum, uint8_t* h) {
  // Also clears bytes 18 and 19, which nothing below sets and decode_journal() requires to be 0.
  std::memset(h, 0, kJournalHeaderSize);
  std::memcpy(h, kMagic, sizeof kMagic);
  put_i16(h + 8, archives(j) ? kJournalArchiveVersion : kJournalVersion);
  put_i16(h + 10, uint16_t(kJournalHeaderSize));
  put_i16(h + 12, uint16_t(kJournalRecordSize));
  put_i16(h + 14, j.flags);
  put_i16(h + 16, j.area_number);
  put_u32(h + 20, uint32_t(j.positions.size()));
  put_u32(h + 24, uint32_t(j.deletions.size()));
  put_u32(h + 28, uint32_t(j.lastread.size()));
  put_u32(h + 32, uint32_t(j.user_words.size()));
  put_u32(h + 36, lread_records);
  put_u32(h + 40, uint32_t(journal_size(j, lread_records)));
  put_u32(h + kChecksumAt, checksum);
}

// Gathers the journal's bytes into pieces for the sink.
class Pieces {
 public:
  explicit Pieces(const JournalSink& put) : put_(put), buffer_(kPieceSize) {}
  // Room for `size` more bytes (at most a piece), the full piece handed on
  // first; null when the sink refused it.
  uint8_t* room(size_t size) {
    // The bytes count as used before the caller has written them, so they must be filled before
    // the next call, which may hand the buffer on and start it over.
    if (used_ + size > buffer_.size() && !flush()) return nullptr;
    uint8_t* at = buffer_.data() + used_;
    used_ += size;
    return at;
  }
  size_t free_space() const { return buffer_.size() - used_; }
  // With nothing gathered the sink is not called. After a refusal the gathered bytes are gone as
  // well, so the caller has to give up the whole journal.
  bool flush() {
    bool ok = used_ == 0 || put_(buffer_.data(), used_);
    used_ = 0;
    return ok;
  }

 private:
  const JournalSink& put_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

}  // namespace

bool put_journal(const Plan& j, uint32_t lread_records, uint32_t checksum, const JournalSource& lread,
                 const JournalSink& put) {
  Pieces pieces(put);
  // Needs no check for null: the buffer is empty and far larger than a header, so the sink is not
  // called yet.
  uint8_t* at = pieces.room(kJournalHeaderSize);
  put_header(j, lread_records, checksum, at);
  for (const std::vector<PlannedMessage>* records : {&j.positions, &j.deletions})
    for (const PlannedMessage& m : *records) {
      if (!(at = pieces.room(kJournalRecordSize))) return false;
      // After a flush the buffer still holds bytes of the piece before, which would otherwise show
      // in the six that put_record() leaves alone.
      std::memset(at, 0, kJournalRecordSize);
      put_record(at, m);
    }
  for (const std::vector<uint16_t>* words : {&j.lastread, &j.user_words})
    for (uint16_t w : *words) {
      if (!(at = pieces.room(2))) return false;
      put_i16(at, w);
    }
  for (size_t left = 8 * size_t(lread_records); left > 0;) {
    // With room for at least one record made here, room() below has no need to flush and cannot
    // return null.
    if (pieces.free_space() < 8 && !pieces.flush()) return false;
    // Rounded down to whole records: 20 free bytes take 16, and the 4 left over make the next
    // round flush first.
    const size_t size = std::min(left, pieces.free_space() / 8 * 8);
    if (!lread(pieces.room(size), size)) return false;
    left -= size;
  }
  if (archives(j)) {
    const std::string& dir = j.archive.recorded;
    if (!(at = pieces.room(2 + dir.size()))) return false;
    put_i16(at, uint16_t(dir.size()));
    std::memcpy(at + 2, dir.data(), dir.size());
    for (const std::string& name : j.archive.names) {
      if (!(at = pieces.room(1 + name.size()))) return false;
      at[0] = uint8_t(name.size());
      std::memcpy(at + 1, name.data(), name.size());
    }
  }
  return pieces.flush();
}

bool journal_checksum(const Plan& j, uint32_t lread_records, const JournalSource& lread, uint32_t* checksum) {
  uint32_t c = 0xFFFFFFFFu;
  // The same writer runs with a sink that only sums, so both passes see the same bytes. It reads
  // `lread` to its end; the pass that writes needs a source that begins at the first record again.
  const bool whole = put_journal(j, lread_records, 0, lread, [&c](const uint8_t* bytes, size_t size) {
    c = crc_update(c, bytes, size);
    return true;
  });
  *checksum = c ^ 0xFFFFFFFFu;
  return whole;
}

// The checksum in the header must be right for the old flags, as it is corrected and not taken
// anew. The version stays as it is, so a change of kPlanArchive here would make decode_journal()
// refuse the journal.
void change_journal_flags(uint8_t* h, uint16_t flags) {
  // A CRC is linear in its message: changing bytes changes it by the CRC,
  // from a register of 0 and without the final step, of a message of the
  // same length holding only the changed bits.
  const uint16_t changed = uint16_t(get_u16(h + 14) ^ flags);
  const uint32_t length = get_u32(h + 40);
  const uint32_t* table = crc_table();
  uint32_t c = 0;
  const uint8_t bits[2] = {uint8_t(changed), uint8_t(changed >> 8)};
  c = crc_update(c, bits, 2);
  // The bytes before the flags do not differ and leave a register of 0 at 0, so they are skipped.
  // Each byte after them counts as one zero byte: 32 steps for a journal of 48 bytes.
  for (uint32_t i = 16; i < length; ++i) c = table[c & 0xFF] ^ (c >> 8);
  put_i16(h + 14, flags);
  put_u32(h + kChecksumAt, get_u32(h + kChecksumAt) ^ c);
}

// Returns the bare register; the caller still has to XOR it with 0xFFFFFFFF to get the checksum.
uint32_t journal_crc(uint32_t crc, const uint8_t* bytes, size_t size) { return crc_update(crc, bytes, size); }

std::vector<uint8_t> encode_journal(const Plan& j) {
  // Bytes after the last whole record are left out: 20 bytes give 2 records.
  const uint32_t lread_records = uint32_t(j.lread.size() / 8);
  std::vector<uint8_t> bytes;
  bytes.reserve(journal_size(j, lread_records));
  size_t taken = 0;
  put_journal(
      j, lread_records, 0,
      [&](uint8_t* into, size_t size) {
        std::memcpy(into, j.lread.data() + taken, size);
        taken += size;
        return true;
      },
      [&bytes](const uint8_t* piece, size_t size) {
        bytes.insert(bytes.end(), piece, piece + size);
        return true;
      });
  // The sum is taken while the field still holds the 0 put there above, and only then stored over
  // it.
  put_u32(bytes.data() + kChecksumAt, crc32(bytes.data(), bytes.size()));
  return bytes;
}

bool decode_journal(const uint8_t* bytes, size_t size, Plan* out) {
  if (size < kJournalHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  const uint16_t version = get_u16(bytes + 8);
  if ((version != kJournalVersion && version != kJournalArchiveVersion) || get_u16(bytes + 10) != kJournalHeaderSize ||
      get_u16(bytes + 12) != kJournalRecordSize || get_u16(bytes + 18) != 0)
    return false;
  // Held in 64 bits, so that the sum below cannot overflow whatever 32-bit counts the header
  // claims.
  const uint64_t positions = get_u32(bytes + 20), deletions = get_u32(bytes + 24), words = get_u32(bytes + 28),
                 user_words = get_u32(bytes + 32), lread_records = get_u32(bytes + 36);
  const uint64_t expected = kJournalHeaderSize + (positions + deletions) * kJournalRecordSize + 2 * words +
                            2 * user_words + 8 * lread_records;
  // Version 2 goes on with the archive's part, of its own lengths.
  if (get_u32(bytes + 40) != size || (version == kJournalVersion ? expected != size : expected > size)) return false;
  const uint8_t no_checksum[4] = {0, 0, 0, 0};
  // The stored checksum is replaced by four zero bytes, as it was when the sum was made.
  uint32_t c = crc_update(0xFFFFFFFFu, bytes, kChecksumAt);
  c = crc_update(c, no_checksum, 4);
  c = crc_update(c, bytes + kJournalHeaderSize, size - kJournalHeaderSize);
  if ((c ^ 0xFFFFFFFFu) != get_u32(bytes + kChecksumAt)) return false;

  Plan j;
  j.flags = get_u16(bytes + 14);
  if ((j.flags & ~kKnownFlags) != 0 || ((j.flags & kPlanArchive) != 0) != (version == kJournalArchiveVersion))
    return false;
  j.area_number = get_i16(bytes + 16);
  const uint8_t* at = bytes + kJournalHeaderSize;
  j.positions.resize(size_t(positions));
  for (PlannedMessage& m : j.positions) {
    if (!get_record(at, &m) || (m.flags & kPlanDelete)) return false;
    at += kJournalRecordSize;
  }
  j.deletions.resize(size_t(deletions));
  for (PlannedMessage& m : j.deletions) {
    // An exact match: a deletion without a file identity, or with any further flag, is refused.
    if (!get_record(at, &m) || m.flags != (kPlanDelete | kPlanHasFile)) return false;
    at += kJournalRecordSize;
  }
  j.lastread.resize(size_t(words));
  for (uint16_t& w : j.lastread) w = get_u16(at), at += 2;
  j.user_words.resize(size_t(user_words));
  for (uint16_t& w : j.user_words) w = get_u16(at), at += 2;
  j.lread.assign(at, at + 8 * lread_records);
  at += 8 * lread_records;
  if (archives(j)) {
    const uint8_t* end = bytes + size;
    // Bounds are tested on the bytes remaining, before each read, because the length check above
    // covered only the parts of fixed size.
    if (end - at < 2) return false;
    const size_t length = get_u16(at);
    at += 2;
    if (length == 0 || size_t(end - at) < length) return false;
    j.archive.recorded.assign(reinterpret_cast<const char*>(at), length);
    j.archive.directory = j.archive.recorded;
    at += length;
    j.archive.names.resize(j.deletions.size());
    for (std::string& name : j.archive.names) {
      if (at == end || at[0] == 0 || size_t(end - at - 1) < at[0]) return false;
      name.assign(reinterpret_cast<const char*>(at + 1), at[0]);
      at += 1 + at[0];
      // A name of the directory itself, never a path.
      if (name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) return false;
    }
    // Bytes left after the last name mean that the lengths do not add up.
    if (at != end) return false;
  }
  *out = std::move(j);
  return true;
}

bool journal_fits_area(const RunSettings& settings, const Plan& journal) {
  std::map<std::pair<uint64_t, uint64_t>, size_t> order;  // file -> its position; deletions first
  for (const PlannedMessage& m : journal.deletions) order[{m.file.device, m.file.inode}] = 0;
  // Position p is entered as p + 1, which leaves 0 for the deletions, as they go before every
  // rename.
  for (size_t p = 0; p < journal.positions.size(); ++p)
    if (journal.positions[p].flags & kPlanHasFile)
      order[{journal.positions[p].file.device, journal.positions[p].file.inode}] = p + 1;
  for (size_t p = 0; p < journal.positions.size(); ++p) {
    const PlannedMessage& m = journal.positions[p];
    // A resumed run passes over a position without a file, so there is no place to check.
    if (!(m.flags & kPlanHasFile)) continue;
    const Whereabouts w = find_survivor(settings, m);
    if (!w.at_old && !w.at_new) return false;
    if (w.at_old && w.new_taken) {
      auto holder = order.find({w.other.device, w.other.inode});
      // With 2 -> 1 at p = 0 and 3 -> 2 at p = 1, name 2 may still hold the first file: its entry
      // 1 is not above p = 1, so it moves away in time. An entry above p would still be there when
      // the rename comes.
      if (holder == order.end() || holder->second > p) return false;
    }
  }
  return true;
}
