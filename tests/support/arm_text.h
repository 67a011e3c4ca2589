// The fault table armed from text, as kelpie_armed reads KELPIE_ARM
// (tests/faults/armed_kelpie.cc): entries "row nth how [value]" separated by
// ';', where `row` is a row of the fault table (rename, write ...), and `how`
// one of
//   fail ERRNO    the nth call fails with that errno value
//   before/after  the process ends before or after the nth call
//   torn LIMIT    the nth write moves LIMIT bytes, then the process ends
//   short LIMIT   the nth read or write moves at most LIMIT bytes
// and the entry "noreplace refused" makes every rename take the link and
// unlink way, as refuse_rename_noreplace() does.
#pragma once

#include <sstream>
#include <string>

#include "platform/fault.h"

namespace arm_text {

inline const char* const kRows[] = {"open",      "create",          "read",           "write",          "seek",
                                    "close",     "remove",          "rename",         "search",         "sync",
                                    "stat",      "fstat",           "lstat",          "open_directory", "read_directory",
                                    "list_read", "close_directory", "link",           "unlink",         "getcwd",
                                    "lock",      "probe",           "sync_file_system", "write_back",     "sync_data",
                                    "make_directory", "file_system_space"};
static_assert(sizeof kRows / sizeof kRows[0] == int(HostCall::count), "a name for every row");

inline bool arm_entry(const std::string& entry) {
  std::istringstream in(entry);
  std::string row, how;
  int nth = 0;
  long value = 0;
  if (!(in >> row)) return false;
  if (row == "noreplace") {
    if (!(in >> how) || how != "refused") return false;
    refuse_rename_noreplace();
    return true;
  }
  if (!(in >> nth >> how)) return false;
  int call = 0;
  while (call < int(HostCall::count) && row != kRows[call]) ++call;
  if (call == int(HostCall::count)) return false;
  HostCall c = HostCall(call);
  if (how == "before" || how == "after") {
    arm_end(c, nth, how == "before" ? EndAt::before : EndAt::after);
    return true;
  }
  if (!(in >> value)) return false;
  if (how == "fail") {
    arm_fault(c, nth, int(value));
  } else if (how == "torn" && c == HostCall::write) {
    arm_torn_write(nth, value);
  } else if (how == "short") {
    arm_short_transfer(c, nth, value);
  } else {
    return false;
  }
  return true;
}

// Arms every entry of `entries`: true, or false with the first entry that
// cannot be read in `bad`.
inline bool arm(const std::string& entries, std::string* bad) {
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(';', start);
    if (end == std::string::npos) end = entries.size();
    std::string entry = entries.substr(start, end - start);
    if (entry.find_first_not_of(' ') != std::string::npos && !arm_entry(entry)) {
      *bad = entry;
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace arm_text
