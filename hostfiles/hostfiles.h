// Ilex's own files: the echo control file, the area records, and the three
// files of last-read pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/area_run.h"
#include "core/execute.h"
#include "core/plan.h"
#include "msgarea/msgarea.h"

// The area number of the first ECHO.CTL line whose directory equals
// `message_path` or whose tag equals `echo_tag`; empties `message_path` on a
// match. -1 when not found or the file cannot be opened.
// Prints its progress unless `quiet`.
int16_t find_echo_area(Output& output, char* message_path, const char* echo_tag, const char* echo_control_name, bool quiet);

// Sets the settings' message path (and the echomail flag) from the area's
// record, through SYSMSG.DAT with -2. 1, or -1 after printing why.
int read_area_record(Output& output, RunSettings& settings, int16_t area_number, const char* system_path);

// The release 1.20 lookup through NUMBER.MDX and SYSMSG.DAT.
int read_sysmsg_area(Output& output, RunSettings& settings, int16_t area_number, const char* system_path);
int32_t find_sysmsg_offset(Output& output, int16_t area_number, const char* system_path);
// NUMBER.MDX in the system path, opened for lookups: the tree, or null after
// the library's report (and with the library let go again).
struct TreeHandle;
TreeHandle* open_area_index(Output& output, const char* system_path);
// The index library's report of its last failure (cbreport's lines), said.
void report_tree_failure(Output& output);
// A new zero-terminated text of `length` (low byte) bytes read from the
// file's position (bytes past the end of the file stay zero); the caller
// frees it with std::free. Null for length 0, and when the read fails part
// way.
char* read_counted_string(int length, int handle);
// The order of NUMBER.MDX's keys: cbt's own (cbcomparekeys), a key matching
// every key it begins.
int compare_area_keys(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b);

// USER.DAT: records of 1024 bytes, each the user's name and then, from
// byte 256, one last-read word per area for areas 0 to 255 and no other.
constexpr int kUserFileAreas = 256;
constexpr size_t kUserWordsOffset = 256;
inline bool has_user_word(int16_t area_number) { return area_number >= 0 && area_number < kUserFileAreas; }
// Whether a run with these settings moves its area's word in USER.DAT.
inline bool moves_user_word(const RunSettings& s) { return has_user_word(s.area_number) && !s.no_user_file; }

// Remap the pointers after renumbering, through the old and new numbers in
// positions 1..highest of the table; a failure is printed and noted, and
// false (or `failed`) returned.
// With `recorded`, the pointers as they were before the run (kept in the
// run's journal) stand in for those the file holds now: the words of
// LASTREAD, the area's word of each USER.DAT record, the whole LREAD.DAT
// records.
// With `clamp` (kPlanClamp) the table is not asked: a pointer above
// `highest` becomes `highest`, and every other stays as it is.
bool update_lastread_file(AreaRun& run, const MessageTable* table, int16_t highest,
                          const std::vector<uint16_t>* recorded = nullptr, bool clamp = false);
enum class PointerUpdate { done, failed, no_memory };
PointerUpdate update_user_file(AreaRun& run, const MessageTable* table, int16_t highest, int16_t area_number,
                               const std::vector<uint16_t>* recorded = nullptr, bool clamp = false);
// The words of many areas in one pass over USER.DAT, each through its own
// table, and one sync: each area says, into its run's output, exactly what
// update_user_file says for it, and gets its result. The areas' changes
// are made through the change layer of the first.
struct UserWords {
  AreaRun* run;
  const MessageTable* table;
  int16_t highest;
  int16_t area_number;
  const std::vector<uint16_t>* recorded = nullptr;
  PointerUpdate result = PointerUpdate::done;
  bool clamp = false;
};
void update_user_words(std::vector<UserWords>& areas);

// Every area the system files know, in ascending order of number, into
// `areas`: each SYSTEMxx.DAT of the system path, or with -2 each key of
// NUMBER.MDX, that the lookup of that area alone would find. 1, or -1 after
// printing why (the index's report as a lookup prints it; none found).
int list_system_areas(Output& output, const RunSettings& settings, std::vector<int16_t>* areas);
bool update_lread_file(AreaRun& run, const MessageTable* table, int16_t highest,
                       const std::vector<uint8_t>* recorded = nullptr, bool clamp = false);

// Where LREAD.DAT is rebuilt: under its own name with LREAD.OLD beside it in
// the area's directory; or, when LREAD.DAT is a link, in the directory of the
// file the link leads to, renamed over that file so that the link stays a
// link, with the backup named as that file with the extension OLD. False
// with errno when the link is refused (ELOOP), or when the file it leads to
// is itself so named (EEXIST).
struct LreadFiles {
  char shown[kPathChars + 2 + 16];  // the area's LREAD.DAT, as the run names it
  char dat[4096];
  char old[4096];
  char directory[4096];  // of `dat` when linked; else empty
  bool linked = false;
};
bool find_lread_files(const RunSettings& settings, LreadFiles* files);

// Before the first deletion of a renumbering run that will move pointers:
// the first pointer file the run would rewrite and this process may not
// (LASTREAD; USER.DAT for an area from 0 to 255; LREAD.DAT with -2 and an
// area number), with the host's reason. A LASTREAD or LREAD.DAT that is not
// there is left to its update; a USER.DAT that is not there is an obstacle,
// unless the settings say the system has none.
struct PointerFileObstacle {
  enum class Kind { none, unwritable, no_user_file } kind = Kind::none;
  char path[4096] = {};  // a host path, for the directory of a linked LREAD.DAT
  int error = 0;
};
PointerFileObstacle find_pointer_file_obstacle(const RunSettings& settings);

// The whole file `path` (through a link with `linked`, see
// open_linked_file), or false.
bool read_whole_file(const char* path, std::vector<uint8_t>* bytes, bool linked);

// The pointer files as a plan records them before the first change: the
// words of LASTREAD and the area's word of each whole USER.DAT record into
// `plan` (with kPlanLastread and kPlanUser for the files that could be
// read), and, with -2, kPlanLread and the file LREAD.DAT's records are to
// be copied from (LREAD.DAT, or what a rebuild cut short left in
// LREAD.OLD): `lread_source`, or "" when there is none.
void record_pointer_files(AreaRun& run, Plan* plan, char* lread_source, size_t size);

// The steps of a plan on this system's files: the reply words of a message
// header and the three pointer files.
class SystemFileSteps : public PlanSteps {
 public:
  // With `user_file_later`, the pointer move of a fresh run stops after
  // LASTREAD when USER.DAT would come next: USER.DAT and LREAD.DAT wait for
  // finish_pointers, after a pass over USER.DAT that the caller makes for
  // many areas at once (the area's word through user_words()).
  explicit SystemFileSteps(bool user_file_later = false) : user_file_later_(user_file_later) {}
  void rewrite_links(AreaRun& run, const char* path, int16_t reply_to, int16_t next_reply,
                     bool links_known) override;
  Moved move_pointers(AreaRun& run, const Plan& plan, bool recorded) override;

  // True when move_pointers stopped before USER.DAT.
  bool user_file_pending() const { return pending_; }
  // The area's part of that pass.
  UserWords user_words(AreaRun& run);
  // After the pass, with its result for the area: LREAD.DAT, and what
  // move_pointers would have returned.
  Moved finish_pointers(AreaRun& run, PointerUpdate user);

 private:
  const bool user_file_later_;
  bool pending_ = false;
  Moved moved_;                        // so far, while pending
  std::vector<MessageEntry> entries_;  // the plan's old and new numbers, as a table
  MessageTable table_{nullptr, 0};
};

// --check: the defects of the pointer files that a renumbering of the area
// would rewrite (LASTREAD; USER.DAT for an area from 0 to 255 unless the
// system has none; LREAD.DAT with -2 and an area number), added to `check`:
// a size that is not a whole number of records, and pointers above
// check->highest. A file that is not there has no defect; one that cannot
// be read goes to check->unread.
struct AreaCheck;
void check_pointer_files(const RunSettings& settings, AreaCheck* check);
