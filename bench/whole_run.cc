// The whole-process benchmark: kelpie against the floor program on fresh
// copies of generated systems of three sizes, each with its message files
// in upper case and in lower case, each run fresh and settled.
//
//   kelpie_bench_run KELPIE FLOOR PROBE [--rounds N] [--seed S] [--work DIR] [--sizes A,B,C]
//
// For each size it generates the two systems (bench/area_generator.h) once,
// checks that a kelpie run and a floor run leave the same bytes in every
// file, then times, round by round and in a rotating order, on a fresh copy
// each time: kelpie (output to a file) and the floor in both letter cases,
// kelpie with -V and to a pipe in upper case, and then the same kelpie and
// floor runs on copies left still for a few seconds first. It prints
// medians, kelpie / floor, the cost per message, system calls per message of
// each (strace -c -f, one run each, not timed) and kelpie's peak resident
// memory (started through PROBE, bench/rss_probe.cpp, since a child forked
// from this large driver would count the driver's pages). Nothing here is a
// test: the machine may be busy, which is why rounds interleave and medians
// are taken.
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

// -M4500 up to its clamp; past it, a table of the area's span of numbers.
std::vector<std::string> kelpie_arguments(const std::string& kelpie, bool verbose, int numbers) {
  const int table = bench_table_size(numbers);
  std::vector<std::string> args = {kelpie, "-2", "-OC:\\ILEX", "-S", "-K", "-D30", "-R"};
  args.insert(args.begin() + 3, table > kBenchMaxMessages ? "--max-messages=" + std::to_string(table) : "-M4500");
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

// One way of running a size: the message names' letter case, and whether
// the area was left still for a while before the run.
struct Variant {
  bool lower_case;
  bool settled;
  const char* name;
};
const Variant kVariants[] = {
    {false, false, "upper fresh"},
    {false, true, "upper settled"},
    {true, false, "lower fresh"},
    {true, true, "lower settled"},
};
constexpr int kVariantCount = 4;
// An area written just before is "fresh"; "settled" waits this long first.
constexpr unsigned kSettleSeconds = 3;

struct VariantResult {
  std::vector<double> kelpie_ms, floor_ms, kelpie_cpu, floor_cpu;
  long kelpie_calls = -1, floor_calls = -1;
};

struct SizeResult {
  int numbers;
  GeneratedSystem system;
  std::string master[2], plan[2];  // upper case, lower case
  VariantResult variant[kVariantCount];
  // Upper case, fresh: the output to a pipe and -V.
  std::vector<double> kelpie_file_v, kelpie_pipe, kelpie_pipe_v;
  std::vector<double> cpu_file_v, cpu_pipe, cpu_pipe_v;
  long rss_kib = -1, rss_verbose_kib = -1, floor_rss_kib = -1;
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
    for (int lower = 0; lower < 2; ++lower) {
      std::string tag = std::to_string(numbers) + (lower ? "-lower" : "-upper");
      r.master[lower] = work + "/master-" + tag;
      r.plan[lower] = work + "/plan-" + tag;
      r.system = generate_system(r.master[lower], r.plan[lower], numbers, seed, lower != 0);
    }
    std::printf("size %d: %d message files (highest %d), %d deleted, %d renamed, %d headers rewritten\n", numbers,
                r.system.messages, r.system.highest, r.system.deleted, r.system.renamed, r.system.rewritten);

    // Same work: both leave the same bytes behind, in either letter case.
    for (int lower = 0; lower < 2; ++lower) {
      fresh_copy(r.master[lower], run_k);
      Timing k = run_in(run_k, kelpie_arguments(kelpie, false, numbers), Output::file, work + "/kelpie-output.txt");
      fresh_copy(r.master[lower], run_f);
      Timing f = run_in(run_f, {floor, r.plan[lower]}, Output::file, work + "/floor-output.txt");
      std::string difference;
      if (k.status != 0 || f.status != 0 || !same_trees(run_k, run_f, &difference)) {
        std::fprintf(stderr, "size %d%s: kelpie (status %d) and the floor (status %d) differ: %s\n", numbers,
                     lower ? " lower case" : "", k.status, f.status, difference.c_str());
        return 1;
      }
    }
    // System calls of each variant, one traced run each; the settled copies
    // wait together.
    for (int settled = 0; settled < 2; ++settled) {
      std::vector<std::string> dirs;
      for (int v = 0; v < kVariantCount; ++v) {
        if (kVariants[v].settled != (settled != 0)) continue;
        for (int who = 0; who < 2; ++who) {
          std::string dir = work + "/trace-" + std::to_string(v) + (who ? "-floor" : "-kelpie");
          fresh_copy(r.master[kVariants[v].lower_case], dir);
        }
      }
      if (settled) sleep(kSettleSeconds);
      for (int v = 0; v < kVariantCount; ++v) {
        if (kVariants[v].settled != (settled != 0)) continue;
        std::string tag = std::to_string(numbers) + "-" + (kVariants[v].lower_case ? "lower-" : "upper-") +
                          (kVariants[v].settled ? "settled" : "fresh");
        std::string dir = work + "/trace-" + std::to_string(v);
        r.variant[v].kelpie_calls = traced_calls(dir + "-kelpie", kelpie_arguments(kelpie, false, numbers),
                                                 work + "/strace-kelpie-" + tag + ".txt");
        r.variant[v].floor_calls =
            traced_calls(dir + "-floor", {floor, r.plan[kVariants[v].lower_case]}, work + "/strace-floor-" + tag + ".txt");
        fs::remove_all(dir + "-kelpie");
        fs::remove_all(dir + "-floor");
      }
    }
    fresh_copy(r.master[0], run_k);
    r.rss_kib = peak_rss(probe, run_k, kelpie_arguments(kelpie, false, numbers), work);
    fresh_copy(r.master[0], run_k);
    r.rss_verbose_kib = peak_rss(probe, run_k, kelpie_arguments(kelpie, true, numbers), work);
    fresh_copy(r.master[0], run_f);
    r.floor_rss_kib = peak_rss(probe, run_f, {floor, r.plan[0]}, work);
    results.push_back(std::move(r));
  }

  // Timed rounds; the order of the runs rotates from round to round and the
  // sizes take turns, so a busy spell of the machine spreads over all. Each
  // round runs the fresh copies first, then makes every settled copy, waits,
  // and runs those.
  auto fail_run = [](const SizeResult& r, const char* what, int status) {
    std::fprintf(stderr, "size %d: %s ended with status %d\n", r.numbers, what, status);
    std::exit(1);
  };
  const std::string out = work + "/output.txt";
  for (int round = 0; round < rounds; ++round) {
    // Fresh: per size, kelpie and the floor in both letter cases, and in
    // upper case kelpie with -V and to a pipe.
    for (SizeResult& r : results) {
      const int kinds = 7;
      for (int slot = 0; slot < kinds; ++slot) {
        int which = (slot + round) % kinds;
        int lower = which >= 5 ? 1 : 0;
        VariantResult& v = r.variant[lower ? 2 : 0];
        bool is_floor = which == 4 || which == 6;
        const std::string& dir = is_floor ? run_f : run_k;
        fresh_copy(r.master[lower], dir);
        Timing t;
        switch (which) {
          case 0:
          case 5:
            t = run_in(dir, kelpie_arguments(kelpie, false, r.numbers), Output::file, out);
            v.kelpie_ms.push_back(t.wall_ms);
            v.kelpie_cpu.push_back(t.cpu_ms);
            break;
          case 1:
            t = run_in(dir, kelpie_arguments(kelpie, true, r.numbers), Output::file, out);
            r.kelpie_file_v.push_back(t.wall_ms);
            r.cpu_file_v.push_back(t.cpu_ms);
            break;
          case 2:
            t = run_in(dir, kelpie_arguments(kelpie, false, r.numbers), Output::pipe, out);
            r.kelpie_pipe.push_back(t.wall_ms);
            r.cpu_pipe.push_back(t.cpu_ms);
            break;
          case 3:
            t = run_in(dir, kelpie_arguments(kelpie, true, r.numbers), Output::pipe, out);
            r.kelpie_pipe_v.push_back(t.wall_ms);
            r.cpu_pipe_v.push_back(t.cpu_ms);
            break;
          default:
            t = run_in(dir, {floor, r.plan[lower]}, Output::file, out);
            v.floor_ms.push_back(t.wall_ms);
            v.floor_cpu.push_back(t.cpu_ms);
            break;
        }
        if (t.status != 0) fail_run(r, "a fresh run", t.status);
      }
    }
    // Settled: every copy made, then the wait, then the runs.
    struct Pending {
      SizeResult* r;
      int variant;
      bool is_floor;
      std::string dir;
    };
    std::vector<Pending> pending;
    for (SizeResult& r : results)
      for (int v = 1; v < kVariantCount; v += 2)
        for (int is_floor = 0; is_floor < 2; ++is_floor) {
          std::string dir = work + "/settled-" + std::to_string(r.numbers) + "-" + std::to_string(v) +
                            (is_floor ? "-floor" : "-kelpie");
          fresh_copy(r.master[kVariants[v].lower_case], dir);
          pending.push_back({&r, v, is_floor != 0, dir});
        }
    std::rotate(pending.begin(), pending.begin() + long(size_t(round) % pending.size()), pending.end());
    sleep(kSettleSeconds);
    for (const Pending& p : pending) {
      VariantResult& v = p.r->variant[p.variant];
      Timing t = p.is_floor ? run_in(p.dir, {floor, p.r->plan[kVariants[p.variant].lower_case]}, Output::file, out)
                            : run_in(p.dir, kelpie_arguments(kelpie, false, p.r->numbers), Output::file, out);
      if (t.status != 0) fail_run(*p.r, "a settled run", t.status);
      (p.is_floor ? v.floor_ms : v.kelpie_ms).push_back(t.wall_ms);
      (p.is_floor ? v.floor_cpu : v.kelpie_cpu).push_back(t.cpu_ms);
      fs::remove_all(p.dir);
    }
  }
  fs::remove_all(run_k);
  fs::remove_all(run_f);

  std::printf("\n%d rounds, seed %u; times in ms, output to a file unless said\n", rounds, seed);
  std::printf("wall time: median (minimum) of the rounds; cpu: median of user and system time\n");
  std::printf("%6s %6s %-14s %17s %17s %13s %9s %8s %8s %7s %7s\n", "size", "files", "variant", "kelpie", "floor",
              "k/f", "us/msg", "cpu k", "cpu f", "calls/m", "calls/m");
  std::printf("%6s %6s %-14s %17s %17s %13s %9s %8s %8s %7s %7s\n", "", "", "", "", "", "wall (min)", "kelpie", "",
              "", "kelpie", "floor");
  for (const SizeResult& r : results) {
    for (int i = 0; i < kVariantCount; ++i) {
      const VariantResult& v = r.variant[i];
      double k = median(v.kelpie_ms), f = median(v.floor_ms);
      double k_min = *std::min_element(v.kelpie_ms.begin(), v.kelpie_ms.end());
      double f_min = *std::min_element(v.floor_ms.begin(), v.floor_ms.end());
      std::printf("%6d %6d %-14s %8.2f (%6.2f) %8.2f (%6.2f) %5.3f (%5.3f) %9.2f %8.2f %8.2f %7.2f %7.2f\n", r.numbers,
                  r.system.messages, kVariants[i].name, k, k_min, f, f_min, k / f, k_min / f_min,
                  k * 1e3 / r.system.messages, median(v.kelpie_cpu), median(v.floor_cpu),
                  double(v.kelpie_calls) / r.system.messages, double(v.floor_calls) / r.system.messages);
    }
  }
  std::printf("\nupper case, fresh: -V and a pipe, wall time against kelpie to a file:");
  for (const SizeResult& r : results) {
    double k = median(r.variant[0].kelpie_ms);
    std::printf("  %d: -V %+.1f%%, pipe %+.1f%%, pipe -V %+.1f%%", r.numbers, (median(r.kelpie_file_v) / k - 1) * 100,
                (median(r.kelpie_pipe) / k - 1) * 100, (median(r.kelpie_pipe_v) / median(r.kelpie_pipe) - 1) * 100);
  }
  std::printf("\n");
  std::printf("\npeak resident memory, KiB (kelpie, kelpie -V, floor):");
  for (const SizeResult& r : results)
    std::printf("  %d: %ld, %ld, %ld", r.numbers, r.rss_kib, r.rss_verbose_kib, r.floor_rss_kib);
  std::printf("\n");
  // The bound a large area is held to: 4 MiB and 16 bytes a message file.
  std::printf("peak resident memory against 4 MiB + 16 bytes a message file, KiB:");
  for (const SizeResult& r : results)
    std::printf("  %d: %ld of %ld", r.numbers, r.rss_kib, 4096 + (16L * r.system.messages + 1023) / 1024);
  std::printf("\n");
  const SizeResult& large = results.back();
  const SizeResult& small = results.front();
  std::printf("\nlargest size, system calls kelpie - floor per message:");
  for (int i = 0; i < kVariantCount; ++i)
    std::printf("  %s %+.2f", kVariants[i].name,
                double(large.variant[i].kelpie_calls - large.variant[i].floor_calls) / large.system.messages);
  std::printf("\ncost per message, largest / smallest:");
  for (int i = 0; i < kVariantCount; ++i)
    std::printf("  %s %.3f", kVariants[i].name,
                (median(large.variant[i].kelpie_ms) / large.system.messages) /
                    (median(small.variant[i].kelpie_ms) / small.system.messages));
  std::printf("\nstrace summaries: %s/strace-*.txt\n", work.c_str());
  return 0;
}
