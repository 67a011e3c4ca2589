// The requests to stop on a Windows host, through the console: Ctrl-C and
// Ctrl-Break (as SIGINT), the console closed (as SIGHUP), the user logging
// off or the system shutting down (as SIGTERM). The first is noted for the
// run to poll; the second ends the process at once.
#include <atomic>

#include "platform/platform.h"
#include "platform/windows/win_host.h"

namespace {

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
  int none = 0;
  if (!noted.compare_exchange_strong(none, signal_number)) ExitProcess(UINT(128 + signal_number));
  return TRUE;
}

}  // namespace

void watch_stop_requests() { SetConsoleCtrlHandler(on_stop, TRUE); }

int stop_requested() { return noted.load(); }
