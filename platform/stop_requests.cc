// The signals that ask a run to stop, on a POSIX host: SIGINT (Ctrl-C),
// SIGTERM (kill, and cron or systemd stopping a job) and SIGHUP (the
// terminal gone). The first is noted for the run to poll; the second ends the
// process at once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>

#include "platform/platform.h"

namespace {

// Lock-free, so safe in a handler; the threads of a run over many areas may
// each take one of two signals at the same moment, and one of them is second.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop(int signal_number) {
  int none = 0;
  if (!noted.compare_exchange_strong(none, signal_number)) _exit(128 + signal_number);  // journals stay
}

}  // namespace

void watch_stop_requests() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  // The calls under way go on: what is in flight finishes.
  action.sa_flags = SA_RESTART;
  // A signal the run was started to ignore (nohup's SIGHUP) stays ignored.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int stop_requested() { return noted.load(); }
