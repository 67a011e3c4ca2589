// Standard output held back for --silent: written to a file of the process's
// own, with no name, and copied to the real standard output only when the
// run wants it shown.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace {

int held_fd = -1;   // what standard output writes to while held
int saved_fd = -1;  // the real standard output

int anonymous_file() {
  int fd = memfd_create("kelpie-output", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  std::FILE* file = std::tmpfile();
  if (!file) return -1;
  fd = dup(fileno(file));
  std::fclose(file);
  return fd;
}

}  // namespace

int hold_standard_output() {
  if (held_fd >= 0) return 0;
  std::fflush(stdout);
  int fd = anonymous_file();
  if (fd < 0) return -1;
  saved_fd = dup(STDOUT_FILENO);
  if (saved_fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
    int error = errno;
    if (saved_fd >= 0) close(saved_fd);
    close(fd);
    saved_fd = -1;
    errno = error;
    return -1;
  }
  held_fd = fd;
  return 0;
}

void release_standard_output(bool show) {
  if (held_fd < 0) return;
  std::fflush(nullptr);  // every stream, whichever writes to standard output now
  if (show && lseek(held_fd, 0, SEEK_SET) == 0) {
    char buffer[64 * 1024];
    ssize_t got;
    while ((got = read(held_fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t done = 0; done < got;) {
        ssize_t put = write(saved_fd, buffer + done, size_t(got - done));
        if (put <= 0) {
          if (put < 0 && errno == EINTR) continue;
          got = 0;  // a reader that went away takes nothing more
          break;
        }
        done += put;
      }
      if (got == 0) break;
    }
  }
  dup2(saved_fd, STDOUT_FILENO);
  close(saved_fd);
  close(held_fd);
  held_fd = saved_fd = -1;
}
