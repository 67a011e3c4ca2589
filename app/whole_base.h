// A run over many areas in one process: --all, or --areas LIST.
#pragma once

#include "app/app.h"

// From the banner to the exit code: each area named runs as its run alone
// would (its settings, its output, its log line), USER.DAT is passed over
// once for every area renumbered, up to `options.jobs` areas at once. Never
// returns. `argv` is the line left for the grammar.
[[noreturn]] void run_whole_base(const LongOptions& options, int argc, char** argv);
