// Whether the pointer files that renumbering rewrites can be written, asked
// before anything in the area is changed.
#include <cerrno>
#include <cstdio>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

// A file that is there and may not be written.
bool unwritable(const char* name, PointerFileObstacle* found) {
  if (!path_exists(name) || check_file_writable(name) == 0) return false;
  found->error = errno;
  found->kind = PointerFileObstacle::Kind::unwritable;
  std::snprintf(found->path, sizeof found->path, "%s", name);
  return true;
}

}  // namespace

PointerFileObstacle find_pointer_file_obstacle(const RunSettings& s) {
  PointerFileObstacle found;
  char name[sizeof s.message_path + 16];
  if (std::snprintf(name, sizeof name, "%sLASTREAD", s.message_path) >= int(sizeof name)) return found;
  if (unwritable(name, &found) || s.area_number == -1) return found;
  // USER.DAT holds words for areas 0 to 255 only; no other area writes it.
  // Renumbering without it would leave the users' words on numbers that no
  // longer hold their messages, for good.
  PointerFileObstacle missing;
  if (s.area_number >= 0 && s.area_number < 256 && !s.no_user_file && check_file_writable(s.user_file) != 0) {
    missing.error = errno;
    missing.kind = missing.error == ENOENT || missing.error == ENOTDIR ? PointerFileObstacle::Kind::no_user_file
                                                                       : PointerFileObstacle::Kind::unwritable;
    std::snprintf(missing.path, sizeof missing.path, "%s", s.user_file);
    if (missing.kind == PointerFileObstacle::Kind::unwritable) return missing;
  }
  if (std::snprintf(name, sizeof name, "%sLREAD.DAT", s.message_path) >= int(sizeof name)) return found;
  if (s.release_120 && unwritable(name, &found)) return found;
  return missing;
}
