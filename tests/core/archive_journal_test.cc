// The journal of a run that keeps what it deletes (version 2): the archive's
// directory and names read back as written, a run without an archive still
// writes version 1, and an archive part that is not whole, or names a path
// rather than a name, is no journal even with its checksum made right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/journal.h"
#include "platform/bytes.h"

namespace {

// Builds a plan of three deletions with an archive, encodes it, and checks what the decoder makes
// of the bytes, whole or altered. Both tests start from this plan; the second alters one thing at
// a time in a copy and passes it through reseal() before decoding. A refusal there comes from the
// decoder's look at the content, since size and checksum agree again.
Plan archiving() {
  Plan j;
  j.flags = kPlanArchive;
  j.area_number = 7;
  for (int16_t n : {int16_t(3), int16_t(12), int16_t(400)}) {
    PlannedMessage d;
    d.flags = kPlanDelete | kPlanHasFile;
    d.old_number = n;
    d.file = {0x0102, 0x2000u + uint64_t(n)};
    j.deletions.push_back(d);
  }
  j.archive.recorded = "/srv/archive/7/2027-01-02";
  // One name for each deletion, in the same order: 12 is kept under a suffixed name and 400 under
  // a lower-case one, so a name can't be derived from the number alone.
  j.archive.names = {"3.MSG", "12-1.MSG", "400.msg"};
  return j;
}

// The checksum made right again after a change.
void reseal(std::vector<uint8_t>* bytes) {
  // The size goes in first because the checksum covers it, and some changes lengthen or shorten
  // the bytes. The checksum's own field must be zero while it is computed.
  put_u32(bytes->data() + 40, uint32_t(bytes->size()));
  put_u32(bytes->data() + 44, 0);
  put_u32(bytes->data() + 44, journal_crc(0xFFFFFFFFu, bytes->data(), bytes->size()) ^ 0xFFFFFFFFu);
}

TEST(ArchiveJournal, TheArchiveReadsBackAndAPlainRunStaysVersion1) {
  const Plan j = archiving();
  const std::vector<uint8_t> bytes = encode_journal(j);
  EXPECT_EQ(kJournalArchiveVersion, get_u16(bytes.data() + 8));
  Plan back;
  ASSERT_TRUE(decode_journal(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(kPlanArchive, back.flags);
  EXPECT_EQ(j.archive.recorded, back.archive.recorded);
  EXPECT_EQ(j.archive.recorded, back.archive.directory);
  EXPECT_EQ(j.archive.names, back.archive.names);
  ASSERT_EQ(3u, back.deletions.size());
  EXPECT_EQ(400, back.deletions[2].old_number);
  // Changing the pointer flags keeps the archive's part.
  std::vector<uint8_t> changed = bytes;
  // The header is changed in place without a reseal, so decoding also shows that the checksum
  // still holds.
  change_journal_flags(changed.data(), kPlanArchive | kPlanLastread);
  ASSERT_TRUE(decode_journal(changed.data(), changed.size(), &back));
  EXPECT_EQ(j.archive.names, back.archive.names);

  Plan plain = j;
  // Only the flag is cleared; the directory and names stay in the plan, and the exact size below
  // shows that none of them is written.
  plain.flags = 0;
  const std::vector<uint8_t> v1 = encode_journal(plain);
  EXPECT_EQ(kJournalVersion, get_u16(v1.data() + 8));
  EXPECT_EQ(kJournalHeaderSize + 3 * kJournalRecordSize, v1.size());
  ASSERT_TRUE(decode_journal(v1.data(), v1.size(), &back));
  // back still held three names from the decoding before, so this also shows that they are
  // cleared.
  EXPECT_TRUE(back.archive.names.empty());
}

TEST(ArchiveJournal, AnArchivePartThatIsNotWholeOrNamesAPathIsNoJournal) {
  const std::vector<uint8_t> good = encode_journal(archiving());
  const size_t part = kJournalHeaderSize + 3 * kJournalRecordSize;  // where the archive's part begins
  // A two-byte length precedes the directory, here 25 characters, so the first name's length byte
  // is at part + 27. The name's text follows it: at + 2 is its second character, and "3.MSG"
  // becomes "3/MSG".
  const size_t first_name = part + 2 + archiving().archive.recorded.size();
  const struct {
    const char* name;
    std::vector<uint8_t> (*change)(std::vector<uint8_t>, size_t part, size_t first_name);
  } cases[] = {
      {"version 1 with the flag",
       [](std::vector<uint8_t> b, size_t, size_t) { return put_i16(&b[8], 1), b; }},
      {"version 2 without the flag",
       [](std::vector<uint8_t> b, size_t, size_t) { return put_i16(&b[14], 0), b; }},
      {"a directory past the end",
       [](std::vector<uint8_t> b, size_t at, size_t) { return put_i16(&b[at], 0x7FFF), b; }},
      {"an empty directory",
       [](std::vector<uint8_t> b, size_t at, size_t) { return put_i16(&b[at], 0), b; }},
      {"an empty name", [](std::vector<uint8_t> b, size_t, size_t at) { return b[at] = 0, b; }},
      {"a name past the end", [](std::vector<uint8_t> b, size_t, size_t at) { return b[at] = 200, b; }},
      {"a path for a name", [](std::vector<uint8_t> b, size_t, size_t at) { return b[at + 2] = '/', b; }},
      {"a DOS path for a name", [](std::vector<uint8_t> b, size_t, size_t at) { return b[at + 2] = '\\', b; }},
      {"the last name missing",
       [](std::vector<uint8_t> b, size_t, size_t) { return b.resize(b.size() - 8), b; }},
      {"a byte after the last name", [](std::vector<uint8_t> b, size_t, size_t) { return b.push_back('x'), b; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.change(good, part, first_name);
    reseal(&bytes);
    Plan back;
    EXPECT_FALSE(decode_journal(bytes.data(), bytes.size(), &back));
  }
  // The control: resealing alone leaves a journal that decodes.
  std::vector<uint8_t> resealed = good;
  reseal(&resealed);
  Plan back;
  EXPECT_TRUE(decode_journal(resealed.data(), resealed.size(), &back));
}

}  // namespace
