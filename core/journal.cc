// The journal's bytes: written whole, read back only when every count, the
// length and the checksum agree.
#include "core/journal.h"

#include <cstring>

#include "platform/bytes.h"

namespace {

constexpr uint8_t kMagic[8] = {'K', 'E', 'L', 'P', 'I', 'E', 'J', 'N'};
constexpr size_t kChecksumAt = 44;
constexpr uint16_t kKnownFlags = kJournalPointers | kJournalLastread | kJournalUser | kJournalLread;
constexpr uint16_t kKnownRecordFlags = kJournalDelete | kJournalRewrite | kJournalHasFile | kJournalInPlace;

uint32_t crc32(const uint8_t* bytes, size_t size) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    made = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_u32(uint8_t* at, uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = uint8_t(value >> (8 * k));
}
uint32_t get_u32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
void put_u64(uint8_t* at, uint64_t value) {
  for (int k = 0; k < 8; ++k) at[k] = uint8_t(value >> (8 * k));
}
uint64_t get_u64(const uint8_t* at) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = value << 8 | at[k];
  return value;
}

void put_record(uint8_t* at, const JournalMessage& m) {
  put_i16(at, m.flags);
  put_i16(at + 2, m.old_number);
  put_i16(at + 4, m.new_number);
  put_i16(at + 6, m.reply_to);
  put_i16(at + 8, m.next_reply);
  put_u64(at + 16, m.file.device);
  put_u64(at + 24, m.file.inode);
}

bool get_record(const uint8_t* at, JournalMessage* m) {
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

std::vector<uint8_t> encode_journal(const Journal& j) {
  const size_t records = j.positions.size() + j.deletions.size();
  const size_t size = kJournalHeaderSize + records * kJournalRecordSize + 2 * j.lastread.size() +
                      2 * j.user_words.size() + (j.lread.size() / 8) * 8;
  std::vector<uint8_t> bytes(size, 0);
  uint8_t* h = bytes.data();
  std::memcpy(h, kMagic, sizeof kMagic);
  put_i16(h + 8, kJournalVersion);
  put_i16(h + 10, uint16_t(kJournalHeaderSize));
  put_i16(h + 12, uint16_t(kJournalRecordSize));
  put_i16(h + 14, j.flags);
  put_i16(h + 16, j.area_number);
  put_u32(h + 20, uint32_t(j.positions.size()));
  put_u32(h + 24, uint32_t(j.deletions.size()));
  put_u32(h + 28, uint32_t(j.lastread.size()));
  put_u32(h + 32, uint32_t(j.user_words.size()));
  put_u32(h + 36, uint32_t(j.lread.size() / 8));
  put_u32(h + 40, uint32_t(size));
  uint8_t* at = h + kJournalHeaderSize;
  for (const JournalMessage& m : j.positions) put_record(at, m), at += kJournalRecordSize;
  for (const JournalMessage& m : j.deletions) put_record(at, m), at += kJournalRecordSize;
  for (uint16_t w : j.lastread) put_i16(at, w), at += 2;
  for (uint16_t w : j.user_words) put_i16(at, w), at += 2;
  if (!j.lread.empty()) std::memcpy(at, j.lread.data(), (j.lread.size() / 8) * 8);
  put_u32(h + kChecksumAt, crc32(bytes.data(), bytes.size()));
  return bytes;
}

bool decode_journal(const uint8_t* bytes, size_t size, Journal* out) {
  if (size < kJournalHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  if (get_u16(bytes + 8) != kJournalVersion || get_u16(bytes + 10) != kJournalHeaderSize ||
      get_u16(bytes + 12) != kJournalRecordSize || get_u16(bytes + 18) != 0)
    return false;
  const uint64_t positions = get_u32(bytes + 20), deletions = get_u32(bytes + 24), words = get_u32(bytes + 28),
                 user_words = get_u32(bytes + 32), lread_records = get_u32(bytes + 36);
  const uint64_t expected = kJournalHeaderSize + (positions + deletions) * kJournalRecordSize + 2 * words +
                            2 * user_words + 8 * lread_records;
  if (get_u32(bytes + 40) != size || expected != size) return false;
  std::vector<uint8_t> copy(bytes, bytes + size);
  put_u32(copy.data() + kChecksumAt, 0);
  if (crc32(copy.data(), size) != get_u32(bytes + kChecksumAt)) return false;

  Journal j;
  j.flags = get_u16(bytes + 14);
  if ((j.flags & ~kKnownFlags) != 0) return false;
  j.area_number = get_i16(bytes + 16);
  const uint8_t* at = bytes + kJournalHeaderSize;
  j.positions.resize(size_t(positions));
  for (JournalMessage& m : j.positions) {
    if (!get_record(at, &m) || (m.flags & kJournalDelete)) return false;
    at += kJournalRecordSize;
  }
  j.deletions.resize(size_t(deletions));
  for (JournalMessage& m : j.deletions) {
    if (!get_record(at, &m) || m.flags != (kJournalDelete | kJournalHasFile)) return false;
    at += kJournalRecordSize;
  }
  j.lastread.resize(size_t(words));
  for (uint16_t& w : j.lastread) w = get_u16(at), at += 2;
  j.user_words.resize(size_t(user_words));
  for (uint16_t& w : j.user_words) w = get_u16(at), at += 2;
  j.lread.assign(at, at + 8 * lread_records);
  *out = std::move(j);
  return true;
}
