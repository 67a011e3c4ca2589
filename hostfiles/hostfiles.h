// Ilex's own files: the echo control file, the area records, and the three
// files of last-read pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MessageTable;

// The area number of the first ECHO.CTL line whose directory equals
// `message_path` or whose tag equals `echo_tag`; empties `message_path` on a
// match. -1 when not found or the file cannot be opened.
int16_t find_echo_area(char* message_path, const char* echo_tag, const char* echo_control_name);

// Sets run_settings.message_path (and the echomail flag) from the area's
// record. 1, or -1 after printing why.
int read_area_record(int16_t area_number, const char* system_path);

// The release 1.20 lookup through NUMBER.MDX and SYSMSG.DAT.
int read_sysmsg_area(int16_t area_number, const char* system_path);
int32_t find_sysmsg_offset(int16_t area_number, const char* system_path);
// A new zero-terminated text of `length` (low byte) bytes read from the
// file's position (bytes past the end of the file stay zero); the caller
// frees it with std::free. Null for length 0, and when the read fails part
// way.
char* read_counted_string(int length, int handle);
int compare_area_keys(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b);

// Remap the pointers after renumbering, through the old and new numbers in
// positions 1..highest of the table.
// With `recorded`, the pointers as they were before the run (kept in the
// run's journal) stand in for those the file holds now: the words of
// LASTREAD, the area's word of each USER.DAT record, the whole LREAD.DAT
// records.
void update_lastread_file(const MessageTable* table, int16_t highest,
                          const std::vector<uint16_t>* recorded = nullptr);
void update_user_file(const MessageTable* table, int16_t highest, int16_t area_number,
                      const std::vector<uint16_t>* recorded = nullptr);
void update_lread_file(const MessageTable* table, int16_t highest, const std::vector<uint8_t>* recorded = nullptr);

// Before the first deletion of a renumbering run that will move pointers:
// the first pointer file the run would rewrite and this process may not
// (LASTREAD; USER.DAT for an area below 256; LREAD.DAT with -2 and an area
// number), in `path`. A file that is not there is left to its update, which
// reports it as ever. False when there is none.
bool find_unwritable_pointer_file(char* path, size_t size);
