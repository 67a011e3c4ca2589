// Whether the pointer files that renumbering rewrites can be written, asked
// before anything in the area is changed.
#include <cstdio>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

bool unwritable(const char* name, char* path, size_t size) {
  std::snprintf(path, size, "%s", name);
  return path_exists(name) && check_file_writable(name) != 0;
}

}  // namespace

bool find_unwritable_pointer_file(const RunSettings& s, char* path, size_t size) {
  char name[sizeof s.message_path + 16];
  if (std::snprintf(name, sizeof name, "%sLASTREAD", s.message_path) >= int(sizeof name)) return false;
  if (unwritable(name, path, size)) return true;
  if (s.area_number == -1) return false;
  // USER.DAT holds words for areas 0 to 255 only; no other area writes it.
  if (s.area_number >= 0 && s.area_number < 256 && unwritable("USER.DAT", path, size)) return true;
  if (std::snprintf(name, sizeof name, "%sLREAD.DAT", s.message_path) >= int(sizeof name)) return false;
  return s.release_120 && unwritable(name, path, size);
}
