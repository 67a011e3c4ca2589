// Windows: a file closed to be synced later is flushed (FlushFileBuffers)
// and closed at once, so the headers a run rewrites in place are on the disk
// before the journal that could repair them goes, with no volume flush
// (which Windows grants an administrator only). A flush that fails is told
// by the next sync_closed_files.
#include <cerrno>

#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/windows/win_host.h"

int close_to_sync_later(int handle, LaterSyncs* syncs) {
  HANDLE h = winhost::handle_of(handle);
  if (h == INVALID_HANDLE_VALUE) return -1;
  if (winhost::flush(HostCall::sync_data, h, int(Recorded::sync_data)) != 0 && syncs->error == 0)
    syncs->error = errno;
  return close_file(handle);
}

int sync_closed_files(LaterSyncs* syncs) {
  int error = syncs->error;
  syncs->error = 0;
  if (error == 0) return 0;
  errno = error;
  return -1;
}
