// Standard output held back for --silent, as on the POSIX host: written to a
// temporary file that goes when it is closed, and copied to the real
// standard output only when the run wants it shown.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"

namespace {

std::FILE* held = nullptr;  // what standard output writes to while held
int saved_fd = -1;          // the real standard output

}  // namespace

int hold_standard_output() {
  if (held) return 0;
  std::fflush(stdout);
  held = std::tmpfile();
  if (!held) return -1;
  saved_fd = _dup(_fileno(stdout));
  if (saved_fd < 0 || _dup2(_fileno(held), _fileno(stdout)) != 0) {
    if (saved_fd >= 0) _close(saved_fd);
    std::fclose(held);
    held = nullptr;
    saved_fd = -1;
    return -1;
  }
  return 0;
}

void release_standard_output(bool show) {
  if (!held) return;
  std::fflush(stdout);
  const int fd = _fileno(held);
  if (show && _lseek(fd, 0, SEEK_SET) == 0) {
    char buffer[64 * 1024];
    int got;
    while ((got = _read(fd, buffer, sizeof buffer)) > 0) {
      int done = 0;
      while (done < got) {
        int put = _write(saved_fd, buffer + done, unsigned(got - done));
        if (put <= 0) break;
        done += put;
      }
      if (done < got) break;
    }
  }
  _dup2(saved_fd, _fileno(stdout));
  _close(saved_fd);
  std::fclose(held);
  held = nullptr;
  saved_fd = -1;
}
