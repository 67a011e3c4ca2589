// KELPIE.JNL, the plan of a renumbering run (core/plan.h) as it is, kept in the message directory
// from before the run's first change until every change it records is made
// and on disk. From it another run finishes an interrupted one as the
// uninterrupted run would have: it holds the files to delete, each survivor's
// old and new number and new reply words, and the pointers of the three
// pointer files as they were before the run.
//
// The bytes, all little-endian:
//   header, 48 bytes: "KELPIEJN", version (2), header size (2), record size
//   (2), flags (2), area number (2), 0 (2), then as 4-byte counts: positions,
//   deletions, LASTREAD words, USER.DAT words, LREAD.DAT records, the length
//   of the whole file, and its CRC-32 (taken with these 4 bytes as 0);
//   a 32-byte record per position of the renumbered table, then one per file
//   to delete: flags (2), old number (2), new number (2), reply to (2), next
//   reply (2), 6 bytes of 0, the file's device (8) and inode (8);
//   the LASTREAD words (2 each), the area's USER.DAT word of each whole record
//   (2 each), and the whole LREAD.DAT records (8 each).
// Version 2 is the journal of a run that keeps every file it deletes
// (--archive, flag kPlanArchive, which version 1 never has): the same, then
// the directory the files are kept in, as an absolute host path (its length
// (2), its bytes), and per file to delete, in their order, its name there
// (its length (1), its bytes). A run without --archive writes version 1.
// Anything else, a torn or altered file included, is no journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/plan.h"

constexpr char kJournalName[] = "KELPIE.JNL";
constexpr char kJournalTempName[] = "KELPIE.JNT";  // the journal while it is written
constexpr uint16_t kJournalVersion = 1;
constexpr uint16_t kJournalArchiveVersion = 2;
constexpr size_t kJournalHeaderSize = 48;
constexpr size_t kJournalRecordSize = 32;

std::vector<uint8_t> encode_journal(const Plan& journal);

// The same bytes a buffer at a time, so that a large journal is never held
// whole: `put` takes each piece in order. The LREAD.DAT records are not
// taken from `journal.lread` but from `lread`, asked for the next `size`
// bytes (a whole number of records, `lread_records` in all). The checksum
// needs every byte first, so `checksum` is what the header carries: the
// value journal_checksum() returned for the same journal and records.
using JournalSink = std::function<bool(const uint8_t* bytes, size_t size)>;
using JournalSource = std::function<bool(uint8_t* bytes, size_t size)>;
bool put_journal(const Plan& journal, uint32_t lread_records, uint32_t checksum, const JournalSource& lread,
                 const JournalSink& put);
// The checksum of the journal put_journal() makes; false when `lread` failed.
bool journal_checksum(const Plan& journal, uint32_t lread_records, const JournalSource& lread,
                      uint32_t* checksum);
// A CRC-32 register carried over `size` more bytes (start with 0xFFFFFFFF).
uint32_t journal_crc(uint32_t crc, const uint8_t* bytes, size_t size);
// The first bytes of a journal put out by put_journal(), with its flags
// changed to `flags` and its checksum made right again for the whole file,
// whose other bytes stay as they are.
void change_journal_flags(uint8_t* header, uint16_t flags);
// False, and `journal` untouched, when the bytes are not a whole journal of
// version 1 or 2.
bool decode_journal(const uint8_t* bytes, size_t size, Plan* journal);

struct RunSettings;
// Whether `journal` belongs to the area of `settings` as it lies now, asked
// before anything is changed: every survivor is in its old place or its new
// one, and a new name still to be taken holds only a file that goes first
// (one to delete, or a survivor renamed before it).
bool journal_fits_area(const RunSettings& settings, const Plan& journal);
