// The run driver: one straight pass from the banner to the exit code, in a
// fixed order, for one area or (app/whole_base.h) for many; only the run
// control ends the process.
#include "app/run.h"

#include "app/app.h"
#include "app/check_run.h"
#include "app/console.h"
#include "app/one_area.h"
#include "app/run_log.h"
#include "app/whole_base.h"
#include "core/area_run.h"
#include "core/kelpie.h"
#include "platform/platform.h"

namespace {

void end_if(const Status& status) {
  if (!status.ok()) end_process(status.exit_code());
}

}  // namespace

int run_kelpie(int argc, char** argv) {
  buffer_standard_output();  // every exit goes through end_process, which flushes
  take_drive_mappings();     // the run's input: the environment as it starts
  // The long options are no part of the grammar: the rest of the line means
  // what it means without them.
  LongOptions long_options = take_long_options(&argc, argv);
  end_if(answer_long_options(long_options, argc, argv));
  // After the answers to --help and --version, which are no run.
  if (long_options.silent) keep_output_unless_failed();
  RunSettings s;
  log_settings(&s);
  log_area_run(nullptr);
  if (long_options.all || long_options.areas) run_whole_base(long_options, argc, argv);
  // A run of one area says everything as it goes.
  Output output(&console());
  end_if(show_banner(output, int16_t(argc > 1 ? (argc - 1 > 32767 ? 32767 : argc - 1) : 0), '\0'));
  if (int code = settle_area(output, s, long_options, argc, argv); code != kGoOn) end_process(code);
  AreaRun run(s, &console());
  log_area_run(&run);
  if (s.check) end_process(check_area(run, logged_area()));
  // Never pending: the area moves its own USER.DAT words.
  AreaMaintenance maintenance(run, false);
  const int code = maintenance.run();
  maintenance.report_archive();
  end_process(code);
}
