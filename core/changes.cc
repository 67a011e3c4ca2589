// The single point where a run's deletions and renames either happen or are
// described, and the plan a dry run keeps of them.
#include "core/changes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/kelpie.h"
#include "platform/ascii.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

// Planned names: a name that a described change reached, mapped to the name
// whose bytes it would hold, or to "" when it would hold none. Names are
// kept as the program forms them, folded to one letter case and separator,
// as the host finds them.
std::map<std::string, std::string>& plan() {
  static std::map<std::string, std::string> names;
  return names;
}

std::string plan_key(const char* path) {
  std::string key(path);
  for (char& c : key) {
    c = upper_ascii(c);
    if (c == '/') c = '\\';
  }
  return key;
}

// The planned entry of `path`, or null when no described change reached it.
const std::string* planned(const char* path) {
  auto found = plan().find(plan_key(path));
  return found == plan().end() ? nullptr : &found->second;
}

}  // namespace

bool exists_as_planned(const char* path) {
  if (!run_settings.dry_run) return path_exists(path);
  const std::string* entry = planned(path);
  return entry ? !entry->empty() : path_exists(path);
}

bool current_name_of(const char* path, char* name, size_t size) {
  const std::string* entry = run_settings.dry_run ? planned(path) : nullptr;
  if (entry && entry->empty()) return false;
  const char* source = entry ? entry->c_str() : path;
  if (std::strlen(source) >= size) return false;
  std::strcpy(name, source);
  return true;
}

int delete_or_describe(const char* path) {
  if (!run_settings.dry_run) return delete_file(path);
  if (!exists_as_planned(path)) {
    errno = ENOENT;
    return -1;
  }
  std::printf("Would delete %s\n", path);
  plan()[plan_key(path)] = "";
  return 0;
}

int rename_or_describe(const char* from, const char* to) {
  if (!run_settings.dry_run) return rename_file(from, to);
  char source[512];
  if (!exists_as_planned(from) || !current_name_of(from, source, sizeof source)) {
    errno = ENOENT;
    return -1;
  }
  if (exists_as_planned(to)) {
    errno = EEXIST;
    return -1;
  }
  std::printf("Would rename %s to %s\n", from, to);
  plan()[plan_key(to)] = source;
  plan()[plan_key(from)] = "";
  return 0;
}

void forget_planned_changes() { plan().clear(); }

int hold_area(const char* directory) { return run_settings.dry_run ? 0 : lock_directory(directory); }
