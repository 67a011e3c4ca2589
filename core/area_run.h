// One run over one area: the settings it was started with, which stay as they
// are while it runs; the change layer that makes (or, in a dry run,
// describes) its changes; and what it has done so far. The caller owns it
// and hands it to each phase, so two areas can be maintained side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/changes.h"
#include "core/kelpie.h"
#include "core/output.h"

struct AreaRun {
  // `writer`: where the run's output goes as it is said; without one it is
  // kept in `output` for the caller to write out.
  explicit AreaRun(const RunSettings& s, OutputWriter* writer = nullptr)
      : settings(s), output(writer), changes(s.dry_run, output) {}
  AreaRun(const AreaRun&) = delete;
  AreaRun& operator=(const AreaRun&) = delete;

  // Verbose lines are written only when quiet mode is off.
  bool talk() const { return settings.verbose && !settings.quiet; }
  // A change, or a read the run needed to make one, failed and the run went
  // on: the run then ends with kExitChangeFailed where it would have ended
  // with kExitDone.
  void note_failure() { ++failures; }
  // The report of such a failure, and the failure noted: "<what> <path>"
  // (`shown` in place of the path when given) on standard output, and the
  // host's reason for `path`.
  void report_failure(const char* what, const char* path, int error, const char* shown = nullptr);

  const RunSettings settings;
  Output output;  // what the run says
  Changes changes;
  RunCounts counts;
  int failures = 0;  // noted so far; a step failed when the count grew
};

// Room for "<message path><number>.MSG" with any 16-bit number.
constexpr size_t kMessagePathSize = 96;
// Forms the path of message `number` in the settings' message path; false
// (and an empty `path`) when it does not fit.
bool message_file_path(const RunSettings& settings, int16_t number, char (&path)[kMessagePathSize]);
