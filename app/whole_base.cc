// A run over many areas: each area named is settled and maintained exactly as
// its run alone would be, in the order of the command line's grammar, up to
// --jobs at once; its output is kept and written out whole, after a heading,
// in ascending order of area number, each block as soon as it and every one
// before it are done. What the areas say on standard error follows the
// blocks, each line once with the areas that said it; the summary ends the
// output.
//
// USER.DAT waits: an area that will move its words stops after LASTREAD
// with its journal still in place, so that a run ended before or in a
// shared pass leaves every such area for the next run (of the whole base or
// of the area alone) to finish from its own journal, as an interrupted run
// of that area is finished. A pass is made for every area waiting when the
// next block to write waits for it. Areas that share a directory share its
// journal name, LASTREAD and LREAD.DAT: they are maintained one after the
// other, each whole before the next begins.
#include "app/whole_base.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/check_run.h"
#include "app/progress.h"
#include "app/one_area.h"
#include "app/run_log.h"
#include "core/archive.h"
#include "core/area_run.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/ascii.h"
#include "app/console.h"
#include "platform/platform.h"

namespace {

// One area of the run, from its settling to its log line.
struct AreaJob {
  std::string named;  // as the list or the system files named it
  std::vector<char> argument;  // the bare argument its grammar pass reads (upper-cased there)
  RunSettings settings;
  Output settling;  // what its settling said; then its run's output follows
  int code = kGoOn;
  std::unique_ptr<AreaRun> run;
  std::unique_ptr<AreaMaintenance> maintenance;
  bool user_file_later = false;
  StoredParameters stored;  // what its -W did
  bool left = false;        // not begun: the run was asked to stop first
  bool maintained = false;  // its maintenance returned (USER.DAT may still wait)
  bool ended_settling = false;  // its settling ended the area's run: no worker takes it
  long long started = 0;
  long long micros = 0;
  int order = 0;  // where it comes in the output
};

// What was said so far, then `text` (when given), and the run ends with `code`.
[[noreturn]] void end_with(Output& said, const char* text, int code) {
  said.catch_up();
  said.write_to(console());
  if (text) std::fputs(text, stdout);
  end_process(code);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the grammar would take for an option, not for an area.
bool reads_as_option(const std::string& item) {
  return item[0] == '-' || (item[0] == '/' && item.find('/', 1) == std::string::npos);
}

// Ends the run with 8 for a list of --areas that the grammar could not read
// so: the line on standard output names the list, the hint the item.
[[noreturn]] void refuse_list(Output& scratch, const char* list, const std::string& why) {
  scratch.out("--areas takes area numbers, tags or directories separated by commas: %s\n", list);
  scratch.hint("--areas %s; separate the areas with commas alone, as in --areas 5,12,DEMOECHO\n", why.c_str());
  end_with(scratch, nullptr, kExitUsage);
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
std::vector<std::string> listed_areas(Output& scratch, const char* list) {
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
        scratch.out("Area number out of range: %s\n", item.c_str());
        end_with(scratch, nullptr, kExitUsage);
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
std::vector<std::string> named_areas(const LongOptions& options, Output& scratch, RunSettings& line) {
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
  // What the listing says goes out; the line's pass said on its way what
  // every area's own pass says again, which goes out only when the run ends
  // here.
  Output listing;
  std::vector<int16_t> numbers;
  const bool listed = list_system_areas(listing, line, &numbers) >= 0;
  listing.catch_up();
  if (!listed) {
    scratch.write_to(console());
    end_with(listing, nullptr, kExitLookupFailed);
  }
  listing.write_to(console());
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
// named: those whose directories are one on the host, and those that keep
// what they delete in one directory of the archive.
std::vector<std::vector<AreaJob*>> directory_groups(std::vector<AreaJob>& jobs) {
  std::vector<std::vector<AreaJob*>> groups;
  std::vector<std::vector<std::string>> keys;  // by group: its directories
  for (AreaJob& job : jobs) {
    if (job.code != kGoOn || job.left) continue;
    char host[4096];
    std::string dir = host_path_of(job.settings.message_path, host, int(sizeof host)) == 0 ? host : job.settings.message_path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::vector<std::string> own = {dir};
    // Areas kept under one directory of the archive (two named by
    // directories of one last name) choose their names there in turn.
    std::string day;
    if (archive_day_directory(job.settings, &day)) {
      for (char& c : day) c = c == '\\' ? '/' : upper_ascii(c);
      own.push_back("\n" + day);
    }
    size_t g = groups.size();
    for (size_t k = 0; k < groups.size(); ++k) {
      bool shared = false;
      for (const std::string& key : own) shared = shared || std::find(keys[k].begin(), keys[k].end(), key) != keys[k].end();
      if (!shared) continue;
      if (g == groups.size()) {
        g = k;
        continue;
      }
      // The job joins two groups: they become one.
      groups[g].insert(groups[g].end(), groups[k].begin(), groups[k].end());
      keys[g].insert(keys[g].end(), keys[k].begin(), keys[k].end());
      groups[k].clear();
      keys[k].clear();
    }
    if (g == groups.size()) {
      groups.emplace_back();
      keys.emplace_back();
    }
    groups[g].push_back(&job);
    keys[g].insert(keys[g].end(), own.begin(), own.end());
  }
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const std::vector<AreaJob*>& g) { return g.empty(); }),
               groups.end());
  for (std::vector<AreaJob*>& group : groups)
    std::stable_sort(group.begin(), group.end(), [](const AreaJob* a, const AreaJob* b) { return a->order < b->order; });
  return groups;
}

void maintain(AreaJob& job) {
  job.run = std::make_unique<AreaRun>(job.settings);
  if (job.settings.check) {
    job.code = check_area(*job.run, job.named.c_str());
    job.run->output.catch_up();
    job.run->changes.release_area();
    job.micros = clock_microseconds() - job.started;
    return;
  }
  job.maintenance = std::make_unique<AreaMaintenance>(*job.run, job.user_file_later);
  job.code = job.maintenance->run();
  job.maintenance->report_archive();
  job.run->output.catch_up();
  if (job.code != kUserFilePending) {
    job.run->changes.release_area();
    job.micros = clock_microseconds() - job.started;
  }
}

// Up to `jobs` groups at once; each group's areas in turn.
// How the progress line names an area: its number, or the name it was given,
// and its directory.
std::string progress_label(const AreaJob& job) {
  const int number = job.settings.area_number;
  return (number >= 0 ? std::to_string(number) : job.named) + " " + job.settings.message_path;
}

// What the workers tell the thread that writes the output: an area is
// maintained, or left.
struct Handover {
  std::mutex lock;
  std::condition_variable changed;
};

// Up to `jobs` groups at once, each group's areas in turn, in threads of
// their own; returns at once, with the threads to join.
std::vector<std::thread> maintain_groups(std::vector<std::vector<AreaJob*>>& groups, int jobs, Progress& progress,
                                         Handover& handover) {
  auto next = std::make_shared<std::pair<std::mutex, size_t>>();
  auto worker = [&groups, &progress, &handover, next] {
    for (;;) {
      std::vector<AreaJob*>* group;
      {
        std::lock_guard<std::mutex> hold(next->first);
        if (next->second == groups.size()) return;
        group = &groups[next->second++];
      }
      // Asked to stop, no area begins; those under way finish.
      for (AreaJob* job : *group) {
        const bool stop = stop_requested() != 0;
        if (!stop) {
          const std::string label = progress_label(*job);
          progress.begin(label);
          maintain(*job);
          progress.end(label);
        }
        std::lock_guard<std::mutex> hold(handover.lock);
        (stop ? job->left : job->maintained) = true;
        handover.changed.notify_all();
      }
    }
  };
  std::vector<std::thread> pool;
  const size_t threads = std::max(size_t(1), std::min(groups.size(), size_t(jobs)));
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  return pool;
}

// The pass over USER.DAT for every area maintained that waits for it, then
// the rest of each one's run.
void move_user_words(std::vector<AreaJob>& jobs, Handover& handover) {
  std::vector<AreaJob*> waiting;
  {
    // The workers are done with an area they handed over.
    std::lock_guard<std::mutex> hold(handover.lock);
    for (AreaJob& job : jobs)
      if (job.maintained && job.code == kUserFilePending) waiting.push_back(&job);
  }
  std::vector<UserWords> words;
  for (AreaJob* job : waiting) words.push_back(job->maintenance->steps().user_words(*job->run));
  if (waiting.empty()) return;
  update_user_words(words);
  for (size_t k = 0; k < waiting.size(); ++k) {
    AreaJob& job = *waiting[k];
    job.code = job.maintenance->finish(words[k].result);
    job.run->output.catch_up();
    job.run->changes.release_area();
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
  if (totals.findings >= 0) {
    std::printf("Total: %zu areas, %d found, %d findings; %d did not end with 0\n", ordered.size(), totals.found,
                totals.findings, failed);
    return;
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
  Output output(&console());
  if (not_stored) output.hint("options not stored for area%s %s\n", not_stored == 1 ? "" : "s", others.c_str());
  if (made) print_new_parameter_file_hint(output, made->settings.system_path);
}

}  // namespace

// The line that begins an area's block: its number (and the name it was
// given, when that is not the number) or its name alone, and its directory.
std::string heading_of(const AreaJob& job) {
  const int number = job.settings.area_number;
  std::string label = number >= 0 ? std::to_string(number) : job.named;
  if (number >= 0 && job.named != label) label += " (" + job.named + ")";
  const char* directory = job.settings.message_path[0] ? job.settings.message_path : "-";
  return "=== area " + label + ": " + directory + "\n";
}

// How the lines after the blocks name an area.
std::string name_of(const AreaJob& job) {
  const int number = job.settings.area_number;
  return number >= 0 ? std::to_string(number) : job.named;
}

// An area's block: its standard output to the console as it comes (unless
// the block is left out), its standard error kept for after the blocks.
class BlockWriter : public OutputWriter {
 public:
  BlockWriter(std::string& errors, bool shown) : errors_(errors), shown_(shown) {}
  void write(bool error, const char* text, size_t size) override {
    if (error) {
      errors_.append(text, size);
    } else if (shown_) {
      console().write(false, text, size);
    }
  }

 private:
  std::string& errors_;
  bool shown_;
};

struct Said {
  const AreaJob* job;
  std::string errors;  // what its run said on standard error
};

// After the blocks: each line an area's run said on standard error, once,
// naming every area that said it ("kelpie: areas 3, 17, 40: ...").
void print_said(const std::vector<Said>& said) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;  // text, the areas
  for (const Said& s : said) {
    size_t at = 0;
    while (at < s.errors.size()) {
      size_t end = s.errors.find('\n', at);
      end = end == std::string::npos ? s.errors.size() : end + 1;
      std::string line = s.errors.substr(at, end - at);
      at = end;
      if (line.rfind("kelpie: ", 0) == 0) line.erase(0, 8);
      if (line.empty() || line.back() != '\n') line += '\n';
      auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == line; });
      if (found == lines.end()) {
        lines.push_back({line, {}});
        found = lines.end() - 1;
      }
      const std::string name = name_of(*s.job);
      if (found->second.empty() || found->second.back() != name) found->second.push_back(name);
    }
  }
  std::string text;
  for (const auto& [line, areas] : lines) {
    text += areas.size() == 1 ? "kelpie: area " : "kelpie: areas ";
    for (size_t k = 0; k < areas.size(); ++k) text += (k ? ", " : "") + areas[k];
    text += ": " + line;
  }
  if (!text.empty()) console().write(true, text.data(), text.size());
}

// On standard error, every area that did not end with 0, with its exit code.
void print_failed(const std::vector<AreaJob*>& ordered) {
  std::string areas;
  int count = 0;
  for (const AreaJob* job : ordered) {
    if (job->code == kExitDone) continue;
    ++count;
    areas += (areas.empty() ? "" : ", ") + name_of(*job) + " (exit " + std::to_string(job->code) + ")";
  }
  if (count == 0) return;
  Output(&console()).hint("%d of %d areas did not end with 0: area%s %s\n", count, int(ordered.size()),
                          count == 1 ? "" : "s", areas.c_str());
}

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
  {
    Output banner(&console());
    if (Status shown = show_banner(banner, 1, '\0'); !shown.ok()) end_process(shown.exit_code());
  }
  // The line without an area: read once to find its errors, which end the
  // run as they end a run of one area, and the system path. What it says
  // goes out only when it ends the run: each area's own pass says it again.
  Output scratch;
  RunSettings line;
  restart_command_line();
  // -W stores the line's options as every area's record, and an area that
  // did so ends with 4.
  Status status = Status::go_on();
  const bool storing = parse_command_line(scratch, line, argc, argv, &status) & kRequestWrite;
  if (!status.ok()) end_with(scratch, nullptr, status.exit_code());
  const int expected = storing ? kExitParametersWritten : kExitDone;
  const char* refusal = nullptr;
  if (options.all && options.areas) {
    refusal = "--all and --areas cannot go together\n";
  } else if (line.message_path[0] || line.area_number != -1) {
    refusal = "--all and --areas name the areas; the line names one as well\n";
  } else if (!line.system_path[0]) {
    refusal = "--all and --areas need the Ilex system path (-O)\n";
  }
  if (refusal) end_with(scratch, refusal, kExitUsage);
  const std::vector<std::string> items = named_areas(options, scratch, line);
  scratch.catch_up();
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
    job.code = settle_area(job.settling, job.settings, options, argc + 1, area_argv.data(), &job.stored);
    job.settling.catch_up();
    job.ended_settling = job.code != kGoOn;
    if (job.code != kGoOn) job.micros = clock_microseconds() - job.started;
  }

  std::vector<std::vector<AreaJob*>> groups = directory_groups(jobs);
  for (std::vector<AreaJob*>& group : groups) {
    AreaJob& job = *group.front();
    const int16_t number = job.settings.area_number;
    job.user_file_later = group.size() == 1 && !options.settings.dry_run && has_user_word(number);
  }
  int jobs_at_once = options.jobs;
  if (jobs_at_once == 0) jobs_at_once = int(std::max(1u, std::thread::hardware_concurrency()));
  Progress progress(!options.silent, int(jobs.size()));
  for (const AreaJob& job : jobs)
    if (job.code != kGoOn) progress.end("");  // ended in its settling

  // The output's order is known once every area is settled.
  std::vector<AreaJob*> order;
  for (AreaJob& job : jobs) order.push_back(&job);
  std::stable_sort(order.begin(), order.end(),
                   [](const AreaJob* a, const AreaJob* b) { return output_key(*a) < output_key(*b); });

  Handover handover;
  std::vector<std::thread> workers = maintain_groups(groups, jobs_at_once, progress, handover);
  // Each area's block goes out as soon as it and every area before it are
  // done; an area that waits for USER.DAT is finished by a pass for all the
  // areas waiting then.
  std::vector<AreaJob*> ordered;  // those written, less the areas left unbegun
  std::vector<Said> said;         // standard error of each, for after the blocks
  RunCounts totals;
  if (options.settings.check) totals.findings = 0;
  // -1: the run keeps nothing, and its line has no field for it.
  totals.archived = options.settings.archive ? 0 : -1;
  int failed = 0, code = expected;
  for (AreaJob* job : order) {
    {
      std::unique_lock<std::mutex> hold(handover.lock);
      // A worker owns an area from its settling until it hands it over.
      handover.changed.wait(hold, [job] { return job->ended_settling || job->left || job->maintained; });
    }
    if (job->left) continue;
    if (job->code == kUserFilePending) move_user_words(jobs, handover);
    ordered.push_back(job);
    if (job->run) job->code = final_exit_code(job->code, *job->run);
    // An area whose options were stored has nothing to say but that, which
    // the summary says for all of them; a dry run shows what each would write.
    said.push_back({job, ""});
    {
      const bool shown = !(job->stored.stored && !options.settings.dry_run);
      const auto quiet = progress.quiet();
      BlockWriter block(said.back().errors, shown);
      const std::string heading = heading_of(*job);
      if (shown) console().write(false, heading.data(), heading.size());
      job->settling.write_to(block);
      if (job->run) job->run->output.write_to(block);
      std::fflush(stdout);
    }
    const RunCounts none;
    const RunCounts& c = job->run ? job->run->counts : none;
    write_area_log(job->named.c_str(), job->settings, c, job->code, job->micros);
    totals.found += c.found;
    totals.deleted += c.deleted;
    totals.renamed += c.renamed;
    totals.relinked += c.relinked;
    if (c.findings > 0) totals.findings += c.findings;
    if (options.settings.archive) totals.archived += c.archived;
    if (job->code != expected) {
      ++failed;
      if (code == expected) code = job->code;
    }
  }
  for (std::thread& worker : workers) worker.join();
  progress.clear();
  const int left = int(jobs.size() - ordered.size());
  const int stop = settle_stop_requests();
  print_said(said);
  if (storing) {
    print_stored_summary(ordered, options.settings.dry_run);
  } else {
    print_summary(ordered, totals, failed);
    print_failed(ordered);
  }
  if (stop) {
    code = 128 + stop;
    Output(&console()).hint("interrupted by %s: %d of %d areas done, %d left; the same line again maintains them\n",
                            signal_name(stop), int(ordered.size()), int(jobs.size()), left);
  }
  write_whole_log(int(ordered.size()), failed, totals, code, left);
  log_area_run(nullptr);
  log_settings(nullptr);
  end_process(code);
}
