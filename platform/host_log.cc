// What the run log needs of the host: the local time, a clock for durations
// and an append in one write, through the fault rows as every file call.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/host_calls.h"
#include "platform/platform.h"
#include "platform/resolve.h"

void local_timestamp(char* out, int capacity) {
  if (capacity <= 0) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // strftime's %z has no colon ("+0100"); ISO 8601's extended form has one.
  char zone[8];
  if (std::strftime(zone, sizeof zone, "%z", &local) != 5) zone[0] = '\0';
  char offset[8] = "";
  if (zone[0]) std::snprintf(offset, sizeof offset, "%.3s:%.2s", zone, zone + 3);
  std::snprintf(out, size_t(capacity), "%04d-%02d-%02dT%02d:%02d:%02d%s", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset);
}

long long clock_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int append_to_file(const char* path, const void* bytes, long count) {
  host::Walked walked;
  // O_NONBLOCK: a FIFO with no reader fails at once rather than hanging the run.
  if (walk_system_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK, true, &walked) != 0) return -1;
  const int fd = walked.fd;
  walked.fd = -1;
  auto write_once = [&](long allowed) {
    ssize_t written;
    do {
      written = ::write(fd, bytes, size_t(allowed));
    } while (written < 0 && errno == EINTR);
    return long(written);
  };
  long written = host::strikes(HostCall::write) ? host::struck_transfer(count, write_once) : write_once(count);
  int error = written < 0 ? errno : (written < count ? ENOSPC : 0);
  if (host::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return 0;
  errno = error;
  return -1;
}
