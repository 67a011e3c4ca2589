// Inside the host layer only: what the layer's other files need of the path
// resolution and of the fault table.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/fault.h"

// The host path of an existing file or directory named by a path of the
// program: 0, or -1 with errno.
int host_path_of(const char* path, char* host, size_t size);

// Makes `host_call` as a call of kind `call`: an armed row of the fault table
// may fail it (-1, errno as armed) or end the process before or after it.
int faulted_host_call(HostCall call, const std::function<int()>& host_call);
