// The program with faults armed from its environment, for fault runs where
// a forked copy of the test cannot be had (Windows): KELPIE_ARM holds
// entries "row nth how [value]" separated by ';', where `row` is a row of
// the fault table (rename, write ...), and `how` one of
//   fail ERRNO    the nth call fails with that errno value
//   before/after  the process ends before or after the nth call
//   torn LIMIT    the nth write moves LIMIT bytes, then the process ends
//   short LIMIT   the nth read or write moves at most LIMIT bytes
// An entry that cannot be read ends the process with 125 before the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "app/run.h"
#include "platform/fault.h"

namespace {

const char* const kRows[] = {"open",      "create",         "read",           "write",        "seek",
                             "close",     "remove",         "rename",         "search",       "sync",
                             "stat",      "fstat",          "lstat",          "open_directory", "read_directory",
                             "list_read", "close_directory", "link",          "unlink",       "getcwd",
                             "lock",      "probe",          "sync_file_system", "write_back", "sync_data",
                             "make_directory", "file_system_space"};
static_assert(sizeof kRows / sizeof kRows[0] == int(HostCall::count), "a name for every row");

bool arm_entry(const std::string& entry) {
  std::istringstream in(entry);
  std::string row, how;
  int nth = 0;
  long value = 0;
  if (!(in >> row >> nth >> how)) return false;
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

}  // namespace

int main(int argc, char** argv) {
  if (const char* arm = std::getenv("KELPIE_ARM")) {
    std::string entries = arm;
    size_t start = 0;
    while (start <= entries.size()) {
      size_t end = entries.find(';', start);
      if (end == std::string::npos) end = entries.size();
      std::string entry = entries.substr(start, end - start);
      if (entry.find_first_not_of(' ') != std::string::npos && !arm_entry(entry)) {
        std::fprintf(stderr, "kelpie_armed: cannot arm \"%s\"\n", entry.c_str());
        return 125;
      }
      start = end + 1;
    }
  }
  return run_kelpie(argc, argv);
}
