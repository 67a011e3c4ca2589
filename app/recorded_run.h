// A renumbering run recorded in the area's journal before its first change,
// so that a run ended part way is finished by the next one exactly as it
// would have finished itself.
#pragma once

#include <cstdint>

struct MessageTable;
struct ScanResult;

// Before the scan: deletes a journal left half written, and finishes the run
// a whole journal records (or, in a dry run, says it would and ends the
// process with 0). Ends the process with kExitJournalMismatch when the
// journal does not match the area, and with the failure's exit code when a
// change it records cannot be made.
void complete_recorded_run();

// Before the first deletion of a renumbering run: records what the run will
// change. False when the journal cannot be written; nothing has changed then.
bool record_run(const MessageTable* table, const ScanResult& scan);
// The journal's path as printed.
const char* journal_path();
// True when the journal of this run records the pointer file of `flag`
// (kJournalLastread, kJournalUser, kJournalLread).
bool run_records(uint16_t flag);
// After the last change: the journal goes unless `keep` (a change it
// records failed, so the next run redoes it). `pointers_kept`: the pointer
// files are not all done, so the next run moves them too.
void finish_recorded_run(bool keep, bool pointers_kept);
