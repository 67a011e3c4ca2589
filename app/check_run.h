// --check and --repair of one area, once its settings are complete.
#pragma once

#include "core/area_run.h"

// Checks the area of `run` (and with --repair mends what has one safe
// answer), printing one line per defect that names the area as `named`,
// and a summary line: the exit code the area's run ends with (13 while a
// defect is left). The counts of `run` get the findings.
int check_area(AreaRun& run, const char* named);
