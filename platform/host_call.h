// Inside the host layer only: the fault table for the layer's other files.
#pragma once

#include <functional>

#include "platform/fault.h"

// Makes `host_call` as a call of kind `call`: an armed row of the fault table
// may fail it (-1, errno as armed) or end the process before or after it.
int faulted_host_call(HostCall call, const std::function<int()>& host_call);
