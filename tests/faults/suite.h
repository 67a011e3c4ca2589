// Which of the two builds the fault suite runs against. The sanitizer build
// forks and ends its processes slowly (a leak check at every exit), so its
// sweeps take every few points where the plain build takes every one.
#pragma once

#include <string_view>

#include "tests/support/run_kelpie.h"

inline const bool kCheckedSuite = std::string_view(KELPIE_BINARY).find("/checked/") != std::string_view::npos;

// The step between the points of a sweep: 1 in the plain build.
inline int sweep_stride(int checked_stride) { return kCheckedSuite ? checked_stride : 1; }
