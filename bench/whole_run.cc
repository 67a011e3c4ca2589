// The whole-process benchmark: kelpie against the floor program on fresh
// copies of generated systems of three sizes.
//
//   kelpie_bench_run KELPIE FLOOR PROBE [--rounds N] [--seed S] [--work DIR] [--sizes A,B,C]
//
// For each size it generates a system (bench/area_generator.h) once, checks
// that a kelpie run and a floor run leave the same bytes in every file, then
// times, round by round and in a rotating order, on a fresh copy each time:
// kelpie with its output to a file and to a pipe, each with and without -V,
// and the floor. It prints medians, kelpie / floor, the cost per message,
// system calls per message of each (strace -c -f, one run each, not timed)
// and kelpie's peak resident memory (started through PROBE, bench/rss_probe.cpp,
// since a child forked from this large driver would count the driver's
// pages). Nothing here is a test: the machine may
// be busy, which is why rounds interleave and medians are taken.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/area_generator.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

enum class Output { file, pipe };

struct Timing {
  double wall_ms;
  double cpu_ms;  // user and system
  int status;
};

std::vector<std::string> kelpie_arguments(const std::string& kelpie, bool verbose) {
  std::vector<std::string> args = {kelpie, "-2", "-OC:\\ILEX", "-M4500", "-S", "-K", "-D30", "-R"};
  if (verbose) args.push_back("-V");
  args.push_back(std::to_string(kBenchArea));
  return args;
}

double now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs `args` in `dir` (the system's root, drive C), its standard output to
// `output_file` or to a pipe that is read and thrown away.
Timing run_in(const std::string& dir, const std::vector<std::string>& args, Output output,
              const std::string& output_file, const std::string& error_file = "") {
  int pipe_fds[2] = {-1, -1};
  if (output == Output::pipe && pipe(pipe_fds) != 0) std::exit(3);
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("KELPIE_DRIVE_C", dir.c_str(), 1);
    int out = output == Output::pipe ? pipe_fds[1] : open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) _exit(126);
    dup2(out, 1);
    if (!error_file.empty()) {
      int err = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (err >= 0) dup2(err, 2);
    }
    if (output == Output::pipe) close(pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (output == Output::pipe) {
    close(pipe_fds[1]);
    char sink[65536];
    while (read(pipe_fds[0], sink, sizeof sink) > 0) {
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double end = now_ms();
  double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return {end - start, cpu, status};
}

void fresh_copy(const std::string& master, const std::string& copy) {
  fs::remove_all(copy);
  fs::copy(master, copy, fs::copy_options::recursive);
}

// Every file under a and b, by relative path, byte for byte.
bool same_trees(const std::string& a, const std::string& b, std::string* difference) {
  auto files = [](const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> x = files(a), y = files(b);
  if (x != y) {
    *difference = "the two runs leave different file names";
    return false;
  }
  for (const std::string& name : x) {
    if (read_bytes(a + "/" + name) != read_bytes(b + "/" + name)) {
      *difference = name;
      return false;
    }
  }
  return true;
}

// The total of calls in an `strace -c` summary.
long strace_calls(const std::string& summary_path) {
  std::ifstream in(summary_path);
  std::string line;
  long calls = -1;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.size() >= 5 && w.back() == "total") calls = std::atol(w[3].c_str());
  }
  return calls;
}

long traced_calls(const std::string& dir, std::vector<std::string> args, const std::string& summary_path) {
  args.insert(args.begin(), {"/usr/bin/strace", "-c", "-f", "-o", summary_path});
  Timing t = run_in(dir, args, Output::file, dir + "/../traced-output.txt");
  if (t.status != 0) return -1;
  return strace_calls(summary_path);
}

// Peak resident memory in KiB of one run started through the probe.
long peak_rss(const std::string& probe, const std::string& dir, std::vector<std::string> args,
              const std::string& work) {
  args.insert(args.begin(), probe);
  std::string errors = work + "/probe.txt";
  if (run_in(dir, args, Output::file, work + "/probe-output.txt", errors).status != 0) return -1;
  std::ifstream in(errors);
  std::string word;
  long kib = -1;
  while (in >> word)
    if (word == "peak_rss_kib") in >> kib;
  return kib;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct SizeResult {
  int numbers;
  GeneratedSystem system;
  std::string master, plan;
  std::vector<double> kelpie_file, kelpie_file_v, kelpie_pipe, kelpie_pipe_v, floor_ms, kelpie_cpu, floor_cpu;
  std::vector<double> cpu_file_v, cpu_pipe, cpu_pipe_v;
  long rss_kib = -1, rss_verbose_kib = -1, floor_rss_kib = -1;
  long kelpie_calls = -1, floor_calls = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: kelpie_bench_run KELPIE FLOOR PROBE [--rounds N] [--seed S] [--work DIR] [--sizes A,B,C]\n");
    return 2;
  }
  std::string kelpie = fs::absolute(argv[1]).string(), floor = fs::absolute(argv[2]).string();
  std::string probe = fs::absolute(argv[3]).string();
  int rounds = 7;
  unsigned seed = 1;
  std::string work = "bench-work";
  std::vector<int> sizes = {500, 1500, 4500};
  for (int i = 4; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
    else if (option == "--seed") seed = unsigned(std::strtoul(value.c_str(), nullptr, 10));
    else if (option == "--work") work = value;
    else if (option == "--sizes") {
      sizes.clear();
      std::stringstream list(value);
      for (std::string s; std::getline(list, s, ',');) sizes.push_back(std::atoi(s.c_str()));
    }
  }
  work = fs::absolute(work).string();
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string run_k = work + "/run-kelpie", run_f = work + "/run-floor";

  std::vector<SizeResult> results;
  for (int numbers : sizes) {
    SizeResult r;
    r.numbers = numbers;
    r.master = work + "/master-" + std::to_string(numbers);
    r.plan = work + "/plan-" + std::to_string(numbers);
    r.system = generate_system(r.master, r.plan, numbers, seed);
    std::printf("size %d: %d message files (highest %d), %d deleted, %d renamed, %d headers rewritten\n", numbers,
                r.system.messages, r.system.highest, r.system.deleted, r.system.renamed, r.system.rewritten);

    // Same work: both leave the same bytes behind.
    fresh_copy(r.master, run_k);
    Timing k = run_in(run_k, kelpie_arguments(kelpie, false), Output::file, work + "/kelpie-output.txt");
    fresh_copy(r.master, run_f);
    Timing f = run_in(run_f, {floor, r.plan}, Output::file, work + "/floor-output.txt");
    std::string difference;
    if (k.status != 0 || f.status != 0 || !same_trees(run_k, run_f, &difference)) {
      std::fprintf(stderr, "size %d: kelpie (status %d) and the floor (status %d) differ: %s\n", numbers, k.status,
                   f.status, difference.c_str());
      return 1;
    }
    fresh_copy(r.master, run_k);
    r.kelpie_calls = traced_calls(run_k, kelpie_arguments(kelpie, false), work + "/strace-kelpie-" + std::to_string(numbers) + ".txt");
    fresh_copy(r.master, run_f);
    r.floor_calls = traced_calls(run_f, {floor, r.plan}, work + "/strace-floor-" + std::to_string(numbers) + ".txt");
    fresh_copy(r.master, run_k);
    r.rss_kib = peak_rss(probe, run_k, kelpie_arguments(kelpie, false), work);
    fresh_copy(r.master, run_k);
    r.rss_verbose_kib = peak_rss(probe, run_k, kelpie_arguments(kelpie, true), work);
    fresh_copy(r.master, run_f);
    r.floor_rss_kib = peak_rss(probe, run_f, {floor, r.plan}, work);
    results.push_back(std::move(r));
  }

  // Timed rounds; the order of the five runs rotates from round to round and
  // the sizes take turns, so a busy spell of the machine spreads over all.
  for (int round = 0; round < rounds; ++round) {
    for (SizeResult& r : results) {
      for (int slot = 0; slot < 5; ++slot) {
        int which = (slot + round) % 5;
        const std::string& dir = which == 4 ? run_f : run_k;
        fresh_copy(r.master, dir);
        Timing t;
        std::string out = work + "/output.txt";
        switch (which) {
          case 0:
            t = run_in(dir, kelpie_arguments(kelpie, false), Output::file, out);
            r.kelpie_file.push_back(t.wall_ms);
            r.kelpie_cpu.push_back(t.cpu_ms);
            break;
          case 1:
            t = run_in(dir, kelpie_arguments(kelpie, true), Output::file, out);
            r.kelpie_file_v.push_back(t.wall_ms);
            r.cpu_file_v.push_back(t.cpu_ms);
            break;
          case 2:
            t = run_in(dir, kelpie_arguments(kelpie, false), Output::pipe, out);
            r.kelpie_pipe.push_back(t.wall_ms);
            r.cpu_pipe.push_back(t.cpu_ms);
            break;
          case 3:
            t = run_in(dir, kelpie_arguments(kelpie, true), Output::pipe, out);
            r.kelpie_pipe_v.push_back(t.wall_ms);
            r.cpu_pipe_v.push_back(t.cpu_ms);
            break;
          default:
            t = run_in(dir, {floor, r.plan}, Output::file, out);
            r.floor_ms.push_back(t.wall_ms);
            r.floor_cpu.push_back(t.cpu_ms);
            break;
        }
        if (t.status != 0) {
          std::fprintf(stderr, "size %d: run %d ended with status %d\n", r.numbers, which, t.status);
          return 1;
        }
      }
    }
  }
  fs::remove_all(run_k);
  fs::remove_all(run_f);

  std::printf("\n%d rounds, seed %u; times in ms, output to a file unless said\n", rounds, seed);
  std::printf("wall time: median (minimum) of the rounds; cpu: median of user and system time\n");
  std::printf("%6s %6s %17s %17s %13s %9s %8s %8s %7s %7s %8s %8s %8s\n", "size", "files", "kelpie", "floor",
              "k/f", "us/msg", "cpu k", "cpu f", "calls/m", "calls/m", "-V file", "-V pipe", "peak RSS");
  std::printf("%6s %6s %17s %17s %13s %9s %8s %8s %7s %7s %8s %8s %8s\n", "", "", "", "", "wall (min)", "kelpie",
              "", "", "kelpie", "floor", "", "", "KiB");
  double per_message_small = 0;
  for (const SizeResult& r : results) {
    double k = median(r.kelpie_file), f = median(r.floor_ms);
    double k_min = *std::min_element(r.kelpie_file.begin(), r.kelpie_file.end());
    double f_min = *std::min_element(r.floor_ms.begin(), r.floor_ms.end());
    double per_message = k * 1e3 / r.system.messages;
    if (per_message_small == 0) per_message_small = per_message;
    double v_file = (median(r.kelpie_file_v) / k - 1) * 100;
    double v_pipe = (median(r.kelpie_pipe_v) / median(r.kelpie_pipe) - 1) * 100;
    std::printf("%6d %6d %8.2f (%6.2f) %8.2f (%6.2f) %5.3f (%5.3f) %9.2f %8.2f %8.2f %7.2f %7.2f %+7.1f%% %+7.1f%% %8ld\n",
                r.numbers, r.system.messages, k, k_min, f, f_min, k / f, k_min / f_min, per_message,
                median(r.kelpie_cpu), median(r.floor_cpu), double(r.kelpie_calls) / r.system.messages,
                double(r.floor_calls) / r.system.messages, v_file, v_pipe, std::max(r.rss_kib, r.rss_verbose_kib));
  }
  std::printf("\n-V in CPU time (median), to a file and to a pipe:");
  for (const SizeResult& r : results)
    std::printf("  %d: %+.1f%%, %+.1f%%", r.numbers, (median(r.cpu_file_v) / median(r.kelpie_cpu) - 1) * 100,
                (median(r.cpu_pipe_v) / median(r.cpu_pipe) - 1) * 100);
  std::printf("\n");
  std::printf("\npeak resident memory, KiB (kelpie, kelpie -V, floor):");
  for (const SizeResult& r : results)
    std::printf("  %d: %ld, %ld, %ld", r.numbers, r.rss_kib, r.rss_verbose_kib, r.floor_rss_kib);
  std::printf("\n");
  const SizeResult& large = results.back();
  std::printf("\nlargest size: %ld system calls kelpie, %ld floor: %+.2f per message\n", large.kelpie_calls,
              large.floor_calls, double(large.kelpie_calls - large.floor_calls) / large.system.messages);
  std::printf("cost per message, largest / smallest: %.3f\n",
              (median(large.kelpie_file) * 1e3 / large.system.messages) / per_message_small);
  std::printf("strace summaries: %s/strace-*.txt\n", work.c_str());
  return 0;
}
