// For tests of the phases below the run control: the settings as a test
// sets them, and a run of them for one call.
#pragma once

#include <memory>

#include "core/area_run.h"
#include "core/kelpie.h"

namespace {

RunSettings run_settings;
void reset_run_settings() { run_settings = RunSettings{}; }
// A fresh run of the settings as they are now; it lasts until the next call.
[[maybe_unused]] AreaRun& area_run() {
  static std::unique_ptr<AreaRun> run;
  run.reset(new AreaRun(run_settings));
  return *run;
}

}  // namespace
