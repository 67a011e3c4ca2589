// A run over many areas: each area named is settled and maintained exactly as
// its run alone would be, one after another in the order of the command
// line's grammar, its output kept and written out whole in ascending order
// of area number; then the users' words of every area renumbered go through
// USER.DAT in one pass, and the summary ends the output.
//
// USER.DAT waits: an area that will move its words stops after LASTREAD
// with its journal still in place, so that a run ended before or in the
// shared pass leaves every such area for the next run (of the whole base or
// of the area alone) to finish from its own journal, as an interrupted run
// of that area is finished. Areas that share a directory share its journal
// name, LASTREAD and LREAD.DAT: they are maintained one after the other,
// each whole before the next begins.
#include "app/whole_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/progress.h"
#include "app/run.h"
#include "app/run_log.h"
#include "core/area_run.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/ascii.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

// One area of the run, from its settling to its log line.
struct AreaJob {
  std::string named;  // as the list or the system files named it
  std::vector<char> argument;  // the bare argument its grammar pass reads (upper-cased there)
  RunSettings settings;
  OutputCapture output;
  int code = kGoOn;
  std::unique_ptr<AreaRun> run;
  std::unique_ptr<AreaMaintenance> maintenance;
  bool user_file_later = false;
  StoredParameters stored;  // what its -W did
  bool left = false;        // not begun: the run was asked to stop first
  long long started = 0;
  long long micros = 0;
  int order = 0;  // where it comes in the output
};

[[noreturn]] void refuse(OutputCapture& scratch, const char* text) {
  capture_output(nullptr);
  scratch.release();
  std::printf("%s", text);
  end_process(kExitUsage);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the grammar would take for an option, not for an area.
bool reads_as_option(const std::string& item) {
  return item[0] == '-' || (item[0] == '/' && item.find('/', 1) == std::string::npos);
}

// Ends the run with 8 for a list of --areas that the grammar could not read
// so: the line on standard output names the list, the hint the item.
[[noreturn]] void refuse_list(OutputCapture& scratch, const char* list, const std::string& why) {
  capture_output(nullptr);
  scratch.release();
  std::printf("--areas takes area numbers, tags or directories separated by commas: %s\n", list);
  print_hint("--areas %s; separate the areas with commas alone, as in --areas 5,12,DEMOECHO\n", why.c_str());
  end_process(kExitUsage);
}

// What keeps an item of --areas from naming one area, or empty.
std::string fault_of_item(const std::string& item, size_t position, bool last) {
  if (item.empty())
    return last && position > 1 ? "ends with a comma" : "item " + std::to_string(position) + " is empty";
  for (char c : item)
    if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return "item \"" + item + "\" holds a separator other than a comma";
  if (reads_as_option(item)) return "item \"" + item + "\" reads as an option";
  if (item.size() > size_t(kPathChars)) return "item " + std::to_string(position) + " is longer than a path";
  if (is_digit(item[0]))
    for (char c : item)
      if (!is_digit(c)) return "item \"" + item + "\" is no area number";
  return "";
}

// The items of --areas, each what a run alone would take as its area
// argument; a list the grammar could not read so ends the run with 8.
std::vector<std::string> listed_areas(OutputCapture& scratch, const char* list) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = list;; ++p) {
    if (*p != ',' && *p != '\0') {
      item += *p;
      continue;
    }
    if (std::string fault = fault_of_item(item, items.size() + 1, *p == '\0'); !fault.empty())
      refuse_list(scratch, list, fault);
    if (is_digit(item[0])) {
      // The check of a bare area number.
      long value = 0;
      for (char c : item) {
        value = value * 10 + (c - '0');
        if (value > 32767) break;
      }
      if (value > 32767) {
        capture_output(nullptr);
        scratch.release();
        std::printf("Area number out of range: %s\n", item.c_str());
        end_process(kExitUsage);
      }
    }
    items.push_back(item);
    item.clear();
    if (*p == '\0') break;
  }
  return items;
}

bool same_without_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  return true;
}

// The areas named, in the order they are settled.
std::vector<std::string> named_areas(const LongOptions& options, OutputCapture& scratch, RunSettings& line) {
  std::vector<std::string> items;
  if (options.areas) {
    for (const std::string& item : listed_areas(scratch, options.areas)) {
      bool again = false;
      for (const std::string& before : items) again = again || same_without_case(before, item);
      if (!again) items.push_back(item);
    }
    return items;
  }
  add_trailing_backslash(line.system_path);
  // What the listing says goes out after the line's pass, which on its way
  // prints what every area's own pass prints again.
  OutputCapture listing;
  capture_output(&listing);
  std::vector<int16_t> numbers;
  const bool listed = list_system_areas(line, &numbers) >= 0;
  capture_output(nullptr);
  if (!listed) {
    scratch.release();
    listing.release();
    end_process(kExitLookupFailed);
  }
  listing.release();
  for (int16_t n : numbers) items.push_back(std::to_string(n));
  return items;
}

// Where an area comes in the output: by its number, the areas named by a
// directory alone after all of them in the order named.
long output_key(const AreaJob& job) {
  int number = job.settings.area_number;
  if (number < 0 && is_digit(job.named[0])) number = std::atoi(job.named.c_str());
  return number >= 0 ? number : 65536L + job.order;
}

// The areas that must be maintained one after the other, in the order
// named: those whose directories are one on the host.
std::vector<std::vector<AreaJob*>> directory_groups(std::vector<AreaJob>& jobs) {
  std::vector<std::vector<AreaJob*>> groups;
  std::vector<std::string> directories;
  for (AreaJob& job : jobs) {
    if (job.code != kGoOn || job.left) continue;
    char host[4096];
    std::string dir = host_path_of(job.settings.message_path, host, int(sizeof host)) == 0 ? host : job.settings.message_path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    size_t g = 0;
    while (g < directories.size() && directories[g] != dir) ++g;
    if (g == directories.size()) {
      directories.push_back(dir);
      groups.emplace_back();
    }
    groups[g].push_back(&job);
  }
  return groups;
}

void maintain(AreaJob& job) {
  OutputCapture* before = capture_output(&job.output);
  job.run = std::make_unique<AreaRun>(job.settings);
  job.maintenance = std::make_unique<AreaMaintenance>(*job.run, job.user_file_later);
  job.code = job.maintenance->run();
  job.maintenance->report_archive();
  if (job.code != kUserFilePending) {
    job.run->changes.release_area();
    job.micros = clock_microseconds() - job.started;
  }
  capture_output(before);
}

// Up to `jobs` groups at once; each group's areas in turn.
// How the progress line names an area: its number, or the name it was given,
// and its directory.
std::string progress_label(const AreaJob& job) {
  const int number = job.settings.area_number;
  return (number >= 0 ? std::to_string(number) : job.named) + " " + job.settings.message_path;
}

void maintain_groups(std::vector<std::vector<AreaJob*>>& groups, int jobs, Progress& progress) {
  std::mutex taking;
  size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::vector<AreaJob*>* group;
      {
        std::lock_guard<std::mutex> hold(taking);
        if (next == groups.size()) return;
        group = &groups[next++];
      }
      // Asked to stop, no area begins; those under way finish.
      for (AreaJob* job : *group) {
        if (stop_requested()) {
          job->left = true;
          continue;
        }
        const std::string label = progress_label(*job);
        progress.begin(label);
        maintain(*job);
        progress.end(label);
      }
    }
  };
  const size_t threads = std::min(groups.size(), size_t(jobs));
  if (threads <= 1) {
    worker();
    return;
  }
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& thread : pool) thread.join();
}

// The pass over USER.DAT for every area that waits for it, then the rest of
// each one's run.
void move_user_words(std::vector<AreaJob>& jobs) {
  std::vector<AreaJob*> waiting;
  std::vector<UserWords> words;
  for (AreaJob& job : jobs) {
    if (job.code != kUserFilePending) continue;
    waiting.push_back(&job);
    words.push_back(job.maintenance->steps().user_words(*job.run, &job.output));
  }
  if (waiting.empty()) return;
  update_user_words(words);
  for (size_t k = 0; k < waiting.size(); ++k) {
    AreaJob& job = *waiting[k];
    OutputCapture* before = capture_output(&job.output);
    job.code = job.maintenance->finish(words[k].result);
    job.run->changes.release_area();
    capture_output(before);
    job.micros = clock_microseconds() - job.started;
  }
}

void print_summary(const std::vector<AreaJob*>& ordered, const RunCounts& totals, int failed) {
  std::printf("\nArea  Directory                                  Found  Deleted  Renamed  Exit\n");
  for (const AreaJob* job : ordered) {
    const RunSettings& s = job->settings;
    const RunCounts none;
    const RunCounts& c = job->run ? job->run->counts : none;
    char number[16] = "-";
    if (s.area_number >= 0) std::snprintf(number, sizeof number, "%d", s.area_number);
    const char* directory = s.message_path[0] ? s.message_path : job->named.c_str();
    std::printf("%-5s %-42s %5d %8d %8d %5d\n", number, directory, c.found, c.deleted, c.renamed, job->code);
  }
  std::printf("Total: %zu areas, %d found, %d deleted, %d renamed; %d did not end with 0\n", ordered.size(),
              totals.found, totals.deleted, totals.renamed, failed);
}

// After -W: one line for the areas whose options were stored, one on
// standard error for those whose were not, and the hint on a KELPIE.DAT
// that the run made.
void print_stored_summary(const std::vector<AreaJob*>& ordered, bool dry_run) {
  int stored = 0;
  std::string others;
  int not_stored = 0;
  const AreaJob* made = nullptr;
  for (const AreaJob* job : ordered) {
    if (job->stored.made_file && !made) made = job;
    if (job->stored.stored) {
      ++stored;
      continue;
    }
    const int number = job->settings.area_number;
    ++not_stored;
    others += (others.empty() ? "" : ", ") + (number >= 0 ? std::to_string(number) : job->named) + " (exit " +
              std::to_string(job->code) + ")";
  }
  std::printf("\noptions %sstored for %d area%s\n", dry_run ? "would be " : "", stored, stored == 1 ? "" : "s");
  if (not_stored) print_hint("options not stored for area%s %s\n", not_stored == 1 ? "" : "s", others.c_str());
  if (made) print_new_parameter_file_hint(made->settings.system_path);
}

}  // namespace

const char* signal_name(int number) {
  switch (number) {
    case 1: return "SIGHUP";
    case 2: return "SIGINT";
    case 15: return "SIGTERM";
    default: return "a signal";
  }
}

void run_whole_base(const LongOptions& options, int argc, char** argv) {
  watch_stop_requests();
  if (Status banner = show_banner(1, '\0'); !banner.ok()) end_process(banner.exit_code());
  // The line without an area: read once to find its errors, which end the
  // run as they end a run of one area, and the system path.
  OutputCapture scratch;
  capture_output(&scratch);
  RunSettings line;
  restart_command_line();
  // -W stores the line's options as every area's record, and an area that
  // did so ends with 4.
  const bool storing = parse_command_line(line, argc, argv) & kRequestWrite;
  const int expected = storing ? kExitParametersWritten : kExitDone;
  if (options.all && options.areas) refuse(scratch, "--all and --areas cannot go together\n");
  if (line.message_path[0] || line.area_number != -1)
    refuse(scratch, "--all and --areas name the areas; the line names one as well\n");
  if (!line.system_path[0]) refuse(scratch, "--all and --areas need the Ilex system path (-O)\n");
  const std::vector<std::string> items = named_areas(options, scratch, line);
  capture_output(nullptr);
  // The line stays as typed for each area's own passes.
  std::vector<std::string> typed(argv, argv + argc);

  std::vector<AreaJob> jobs(items.size());
  for (size_t k = 0; k < items.size(); ++k) {
    AreaJob& job = jobs[k];
    job.named = items[k];
    job.order = int(k);
    job.argument.assign(items[k].begin(), items[k].end());
    job.argument.push_back('\0');
    if (stop_requested()) {
      job.left = true;
      continue;
    }
    std::vector<std::string> own(typed);
    std::vector<char*> area_argv;
    for (std::string& arg : own) area_argv.push_back(&arg[0]);
    area_argv.push_back(job.argument.data());
    area_argv.push_back(nullptr);
    job.started = clock_microseconds();
    capture_output(&job.output);
    job.code = settle_area(job.settings, options, argc + 1, area_argv.data(), &job.stored);
    capture_output(nullptr);
    if (job.code != kGoOn) job.micros = clock_microseconds() - job.started;
  }

  std::vector<std::vector<AreaJob*>> groups = directory_groups(jobs);
  for (std::vector<AreaJob*>& group : groups) {
    AreaJob& job = *group.front();
    const int16_t number = job.settings.area_number;
    job.user_file_later = group.size() == 1 && !options.dry_run && number >= 0 && number < 256;
  }
  int jobs_at_once = options.jobs;
  if (jobs_at_once == 0) jobs_at_once = int(std::max(1u, std::thread::hardware_concurrency()));
  // Areas at once would mix their lines where no thread's prints are kept apart.
  if (!output_is_captured_by_thread()) jobs_at_once = 1;
  Progress progress(!options.silent, int(jobs.size()));
  for (const AreaJob& job : jobs)
    if (job.code != kGoOn) progress.end("");  // ended in its settling
  maintain_groups(groups, jobs_at_once, progress);
  move_user_words(jobs);

  // The areas left unbegun have no part in the output or the log.
  std::vector<AreaJob*> ordered;
  for (AreaJob& job : jobs)
    if (!job.left) ordered.push_back(&job);
  const int left = int(jobs.size() - ordered.size());
  const int stop = stop_requested();
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const AreaJob* a, const AreaJob* b) { return output_key(*a) < output_key(*b); });
  RunCounts totals;
  int failed = 0, code = expected;
  progress.clear();
  for (AreaJob* job : ordered) {
    if (job->run) job->code = final_exit_code(job->code, *job->run);
    // An area whose options were stored has nothing to say but that, which
    // the summary says for all of them; a dry run shows what each would write.
    if (!(job->stored.stored && !options.dry_run)) job->output.release();
    const RunCounts none;
    const RunCounts& c = job->run ? job->run->counts : none;
    write_area_log(job->named.c_str(), job->settings, c, job->code, job->micros);
    totals.found += c.found;
    totals.deleted += c.deleted;
    totals.renamed += c.renamed;
    totals.relinked += c.relinked;
    if (job->code != expected) {
      ++failed;
      if (code == expected) code = job->code;
    }
  }
  if (storing) {
    print_stored_summary(ordered, options.dry_run);
  } else {
    print_summary(ordered, totals, failed);
  }
  if (stop) {
    code = 128 + stop;
    print_hint("interrupted by %s: %d of %d areas done, %d left; the same line again maintains them\n",
               signal_name(stop), int(ordered.size()), int(jobs.size()), left);
  }
  write_whole_log(int(ordered.size()), failed, totals, code, left);
  log_area_run(nullptr);
  log_settings(nullptr);
  end_process(code);
}
