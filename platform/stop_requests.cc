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
// The low byte is the first signal; kSettled marks a run that has begun to
// end with it, kEnding a second signal that ends the process at once.
constexpr int kSettled = 0x100;
constexpr int kEnding = 0x200;
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop(int signal_number) {
  int seen = noted.load();
  for (;;) {
    if (seen & kSettled) return;  // the run already says how it ended
    if (noted.compare_exchange_weak(seen, seen == 0 ? signal_number : seen | kEnding)) break;
  }
  if (seen != 0) _exit(128 + signal_number);  // journals stay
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

int stop_requested() { return noted.load() & 0xff; }

int settle_stop_requests() {
  int seen = noted.load();
  while (!(seen & kEnding) && !noted.compare_exchange_weak(seen, seen | kSettled)) {
  }
  // A second signal came first: its handler is ending the process.
  if (seen & kEnding)
    for (;;) pause();
  return seen & 0xff;
}
