// The requests to stop on a Windows host, through the console: Ctrl-C and
// Ctrl-Break (as SIGINT), the console closed (as SIGHUP), the user logging
// off or the system shutting down (as SIGTERM). The first is noted for the
// run to poll; the second ends the process at once.
#include <atomic>

#include "platform/platform.h"
#include "platform/windows/win_host.h"

namespace {

// The low byte is the first request; kSettled marks a run that has begun to
// end with it, kEnding a second request that ends the process at once.
constexpr int kSettled = 0x100;
constexpr int kEnding = 0x200;
std::atomic<int> noted{0};

BOOL WINAPI on_stop(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: signal_number = 2; break;
    case CTRL_CLOSE_EVENT: signal_number = 1; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signal_number = 15; break;
    default: return FALSE;
  }
  int seen = noted.load();
  for (;;) {
    if (seen & kSettled) return TRUE;  // the run already says how it ended
    if (noted.compare_exchange_weak(seen, seen == 0 ? signal_number : seen | kEnding)) break;
  }
  if (seen != 0) ExitProcess(UINT(128 + signal_number));
  return TRUE;
}

}  // namespace

void watch_stop_requests() { SetConsoleCtrlHandler(on_stop, TRUE); }

int stop_requested() { return noted.load() & 0xff; }

int settle_stop_requests() {
  int seen = noted.load();
  while (!(seen & kEnding) && !noted.compare_exchange_weak(seen, seen | kSettled)) {
  }
  // A second request came first: its handler is ending the process.
  if (seen & kEnding)
    for (;;) Sleep(INFINITE);
  return seen & 0xff;
}
