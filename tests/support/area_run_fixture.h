// For tests of the phases below the run control: the settings as a test
// sets them, and a run of them for one call.
#pragma once

#include <memory>

#include "app/console.h"
#include "core/area_run.h"
#include "core/kelpie.h"

namespace {

RunSettings run_settings;
void reset_run_settings() { run_settings = RunSettings{}; }
// What a phase says, on the test's own streams as it is said.
[[maybe_unused]] Output& said() {
  static Output output(&console());
  return output;
}
// A fresh run of the settings as they are now; it lasts until the next call.
// It says what it says on the test's streams.
[[maybe_unused]] AreaRun& area_run() {
  static std::unique_ptr<AreaRun> run;
  run.reset(new AreaRun(run_settings, &console()));
  return *run;
}

}  // namespace
