// Files closed to be made durable later, all at once: their write-back is
// started as each is closed, and at the moment they must be on the disk an
// fdatasync of each waits for what is left, several at a time, so that the
// disk's cache flushes of the waits overlap. A run so pays for the files it
// changed and for nothing else that the file system holds unwritten, which
// a syncfs would write out as well (another program's data, a tosser's new
// messages). The handles are kept open till then: a file found again by its
// name could have been renamed or replaced meanwhile.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/host_calls.h"
#include "platform/platform.h"

namespace {

// Handles a LaterSyncs keeps open before it syncs them early: a share of
// the descriptors the process may hold, which areas maintained side by side
// each have one of.
size_t most_kept_open() {
  static const size_t most = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return size_t(64);
    return std::clamp(size_t(limit.rlim_cur / 32), size_t(16), size_t(4096));
  }();
  return most;
}

// Waits taken by one thread. Each wait ends in a flush of the disk's cache,
// and flushes asked for side by side are merged into one: even a few files
// are worth a few threads (a light night's areas rewrite tens of headers).
constexpr size_t kWaitsPerThread = 4;
constexpr size_t kMostThreads = 16;

// A wait this short had nothing to wait for (a file system without a disk,
// such as tmpfs): the rest are not worth a thread either.
constexpr long long kNoWaitMicroseconds = 20;

// fdatasync of each handle, several threads at a time; the error of the
// first that failed, in the handles' order, or 0.
int sync_each(const std::vector<int>& handles) {
  const size_t n = handles.size();
  std::vector<int> errors(n, 0);
  size_t threads = std::min(kMostThreads, n / kWaitsPerThread);
  // Under the power-cut model each sync is a change of its own, in order;
  // a strike of the fault table is decided in order here, before any wait.
  std::vector<size_t> waits;
  for (size_t i = 0; i < n; ++i) {
    if (i == 0 && threads > 1 && !host::recording) {
      const long long start = clock_microseconds();
      if (host::fdatasync(handles[i]) != 0) errors[i] = errno;
      if (clock_microseconds() - start < kNoWaitMicroseconds) threads = 1;
    } else if (host::recording || threads <= 1) {
      if (host::fdatasync(handles[i]) != 0) errors[i] = errno;
    } else if (host::strikes(HostCall::sync_data)) {
      if (host::struck([&] { return ::fdatasync(handles[i]); }) != 0) errors[i] = errno;
    } else {
      waits.push_back(i);
    }
  }
  if (!waits.empty()) {
    std::atomic<size_t> next{0};
    auto wait = [&] {
      for (size_t k; (k = next.fetch_add(1)) < waits.size();) {
        size_t i = waits[k];
        if (::fdatasync(handles[i]) != 0) errors[i] = errno;
      }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(wait);
    wait();
    for (std::thread& thread : pool) thread.join();
  }
  for (int error : errors)
    if (error != 0) return error;
  return 0;
}

// Syncs and closes every handle kept: the error of the first that failed.
int sync_and_close(LaterSyncs* syncs) {
  std::vector<int> handles;
  handles.swap(syncs->handles);
  int error = sync_each(handles);
  for (int handle : handles)
    if (host::close(handle) != 0 && error == 0) error = errno;
  if (syncs->error == 0) syncs->error = error;
  return error;
}

}  // namespace

int close_to_sync_later(int handle, LaterSyncs* syncs) {
  if (syncs->handles.size() >= most_kept_open()) sync_and_close(syncs);
  // A write-back that cannot be started is left to the sync, which writes
  // the bytes out itself.
  host::start_write_back(handle);
  syncs->handles.push_back(handle);
  return 0;
}

int sync_closed_files(LaterSyncs* syncs) {
  sync_and_close(syncs);
  int error = syncs->error;
  syncs->error = 0;
  if (error == 0) return 0;
  errno = error;
  return -1;
}
