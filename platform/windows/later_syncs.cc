// Windows: a file closed to be synced later is closed at once, and its bytes
// reach the disk by the system's own write-back, as the rest of the headers
// a run rewrites in place do there (see sync_file_system).
#include "platform/platform.h"

int close_to_sync_later(int handle, LaterSyncs*) { return close_file(handle); }

int sync_closed_files(LaterSyncs*) { return 0; }
