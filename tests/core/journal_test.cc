// The journal's bytes: what is written reads back the same, and no damaged,
// shortened or lengthened copy reads back at all.
#include "core/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

Plan sample() {
  Plan j;
  j.flags = kPlanPointers | kPlanLastread | kPlanUser | kPlanLread;
  j.area_number = 7;
  for (int16_t p = 1; p <= 5; ++p) {
    PlannedMessage m;
    m.flags = kPlanHasFile | (p % 2 ? kPlanRewrite : 0);
    m.old_number = int16_t(p * 3);
    m.new_number = p;
    m.reply_to = int16_t(p - 1);
    m.next_reply = int16_t(p == 5 ? 0 : p + 1);
    m.file = {0x0102030405060708ull, 0x1000u + uint64_t(p)};
    j.positions.push_back(m);
  }
  PlannedMessage gone;
  gone.flags = kPlanDelete | kPlanHasFile;
  gone.old_number = 4;
  gone.file = {0x0102030405060708ull, 0xFFFFFFFFFFull};
  j.deletions.push_back(gone);
  j.lastread = {0, 0xFFFE, 12, 400};
  j.user_words = {0, 3, 15, 0xFFFF};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 8; ++k) j.lread.push_back(uint8_t(r * 8 + k));
  return j;
}

bool same(const PlannedMessage& a, const PlannedMessage& b) {
  return a.flags == b.flags && a.old_number == b.old_number && a.new_number == b.new_number &&
         a.reply_to == b.reply_to && a.next_reply == b.next_reply && a.file == b.file;
}

TEST(JournalBytes, WhatIsWrittenReadsBack) {
  const Plan j = sample();
  std::vector<uint8_t> bytes = encode_journal(j);
  EXPECT_EQ(kJournalHeaderSize + 6 * kJournalRecordSize + 2 * 4 + 2 * 4 + 3 * 8, bytes.size());
  Plan back;
  ASSERT_TRUE(decode_journal(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(j.flags, back.flags);
  EXPECT_EQ(j.area_number, back.area_number);
  ASSERT_EQ(j.positions.size(), back.positions.size());
  for (size_t i = 0; i < j.positions.size(); ++i) EXPECT_TRUE(same(j.positions[i], back.positions[i])) << i;
  ASSERT_EQ(1u, back.deletions.size());
  EXPECT_TRUE(same(j.deletions[0], back.deletions[0]));
  EXPECT_EQ(j.lastread, back.lastread);
  EXPECT_EQ(j.user_words, back.user_words);
  EXPECT_EQ(j.lread, back.lread);

  // An empty plan is a journal too.
  bytes = encode_journal(Plan{});
  EXPECT_EQ(kJournalHeaderSize, bytes.size());
  EXPECT_TRUE(decode_journal(bytes.data(), bytes.size(), &back));
}

TEST(JournalBytes, NoDamagedCopyReadsBack) {
  const std::vector<uint8_t> bytes = encode_journal(sample());
  Plan untouched = sample();
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
      std::vector<uint8_t> damaged = bytes;
      damaged[at] ^= flip;
      EXPECT_FALSE(decode_journal(damaged.data(), damaged.size(), &untouched)) << "byte " << at;
    }
  }
  // Torn at every length, and one byte too long.
  for (size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(decode_journal(bytes.data(), size, &untouched)) << size << " bytes";
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(decode_journal(longer.data(), longer.size(), &untouched));
  // A refused journal leaves the caller's as it was.
  EXPECT_EQ(7, untouched.area_number);
  EXPECT_EQ(5u, untouched.positions.size());
}

// A journal as large as a full area's, its LREAD.DAT records coming from
// outside: written a piece at a time, it is the same bytes as written whole,
// and with its flags changed afterwards it still reads back.
TEST(JournalBytes, APiecewiseJournalIsTheWholeOne) {
  Plan j = sample();
  for (int p = 0; p < 4500; ++p) j.positions.push_back(j.positions[size_t(p % 5)]);
  j.user_words.assign(20000, 0x1234);
  for (int r = 0; r < 20000; ++r)
    for (int k = 0; k < 8; ++k) j.lread.push_back(uint8_t(r * 7 + k));
  const std::vector<uint8_t> whole = encode_journal(j);
  const std::vector<uint8_t> lread = j.lread;
  Plan outside = j;
  outside.lread.clear();
  const uint32_t records = uint32_t(lread.size() / 8);
  size_t taken = 0;
  const JournalSource source = [&](uint8_t* into, size_t size) {
    if (size % 8 != 0 || taken + size > lread.size()) return false;
    std::copy(lread.begin() + long(taken), lread.begin() + long(taken + size), into);
    taken += size;
    return true;
  };
  uint32_t checksum = 0;
  ASSERT_TRUE(journal_checksum(outside, records, source, &checksum));
  taken = 0;
  std::vector<uint8_t> pieces;
  int count = 0;
  ASSERT_TRUE(put_journal(outside, records, checksum, source, [&](const uint8_t* bytes, size_t size) {
    pieces.insert(pieces.end(), bytes, bytes + size);
    ++count;
    return true;
  }));
  EXPECT_GT(count, 1);
  EXPECT_EQ(whole, pieces);

  change_journal_flags(pieces.data(), kPlanLastread | kPlanUser | kPlanLread);
  Plan back;
  ASSERT_TRUE(decode_journal(pieces.data(), pieces.size(), &back));
  EXPECT_EQ(kPlanLastread | kPlanUser | kPlanLread, back.flags);
  EXPECT_EQ(lread, back.lread);
  // A sink or a source that fails ends the writing.
  taken = 0;
  EXPECT_FALSE(put_journal(outside, records, checksum, source, [](const uint8_t*, size_t) { return false; }));
  EXPECT_FALSE(put_journal(outside, records + 1, checksum, source, [](const uint8_t*, size_t) { return true; }));
}

}  // namespace
