// Whether the pointer files that renumbering rewrites can be written, asked
// before anything in the area is changed.
#include <cerrno>
#include <cstdio>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/lock.h"
#include "platform/platform.h"

namespace {

bool obstacle(const char* name, int error, PointerFileObstacle* found) {
  found->error = error;
  found->kind = PointerFileObstacle::Kind::unwritable;
  std::snprintf(found->path, sizeof found->path, "%s", name);
  return true;
}

// A file that is there and may not be written: a link on the way to it
// that may not be followed too, dangling or not.
bool unwritable(const char* name, PointerFileObstacle* found) {
  if (check_file_writable(name) == 0 || errno == ENOENT || errno == ENOTDIR) return false;
  return obstacle(name, errno, found);
}

// LREAD.DAT is rebuilt where its bytes lie: beside the file its link leads
// to, when it is one, so that directory must take the new names.
bool lread_unwritable(const RunSettings& s, PointerFileObstacle* found) {
  LreadFiles files;
  if (!find_lread_files(s, &files)) return obstacle(files.shown, errno, found);
  if (!files.linked) return unwritable(files.shown, found);
  if (check_directory_writable(files.directory) != 0) return obstacle(files.directory, errno, found);
  return unwritable(files.dat, found);
}

}  // namespace

PointerFileObstacle find_pointer_file_obstacle(const RunSettings& s) {
  PointerFileObstacle found;
  char name[sizeof s.message_path + 16];
  if (std::snprintf(name, sizeof name, "%sLASTREAD", s.message_path) >= int(sizeof name)) return found;
  if (unwritable(name, &found) || s.area_number == -1) return found;
  // Renumbering without USER.DAT would leave the users' words on numbers
  // that no longer hold their messages, for good.
  PointerFileObstacle missing;
  if (moves_user_word(s) && check_file_writable(s.user_file) != 0) {
    missing.error = errno;
    missing.kind = missing.error == ENOENT || missing.error == ENOTDIR ? PointerFileObstacle::Kind::no_user_file
                                                                       : PointerFileObstacle::Kind::unwritable;
    std::snprintf(missing.path, sizeof missing.path, "%s", s.user_file);
    if (missing.kind == PointerFileObstacle::Kind::unwritable) return missing;
  }
  if (std::snprintf(name, sizeof name, "%sLREAD.DAT", s.message_path) >= int(sizeof name)) return found;
  if (s.release_120 && lread_unwritable(s, &found)) return found;
  return missing;
}
