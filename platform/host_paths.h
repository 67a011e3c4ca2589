// Inside the host layer only: a path of the program as the host would name
// it if every component were spelled as on disk, with no look at the disk.
#pragma once

// 0 and the host path, or -1 with errno when it does not fit.
int spelled_host_path(const char* path, char* out, int capacity);
