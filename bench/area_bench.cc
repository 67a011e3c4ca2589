// Timings of the phases that grow with the area: the scan of a full
// directory, relinking (quadratic in the survivors) and the pointer mapping.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/kelpie.h"
#include "hostfiles/lastread.h"
#include "msgarea/msgarea.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kMessages = kMostMaxMessages - 1;

// Survivors 1..n with every message replying to the one before it.
std::vector<MessageEntry> chained_table(int n) {
  std::vector<MessageEntry> entry(size_t(n) + 1);
  for (int p = 1; p <= n; ++p) {
    int16_t number = int16_t(2 * p);  // every other number: a gap before each
    entry[size_t(p)] = {kPresent, number, 0, 0, int16_t(p < n ? number + 2 : 0), int16_t(p > 1 ? number - 2 : 0), 0};
  }
  return entry;
}

void BM_CompactAndRelink(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<MessageEntry> original = chained_table(n);
  for (auto _ : state) {
    std::vector<MessageEntry> entry = original;
    int last = compact_survivors(entry.data(), 1, n);
    relink_survivors(entry.data(), 1, last);
    benchmark::DoNotOptimize(entry.data());
  }
}
BENCHMARK(BM_CompactAndRelink)->Arg(1000)->Arg(kMessages);

void BM_MapLastreadPointers(benchmark::State& state) {
  std::vector<MessageEntry> entry = chained_table(kMessages);
  int last = compact_survivors(entry.data(), 1, kMessages);
  MessageTable table{entry.data(), int16_t(kMessages + 1)};
  for (auto _ : state) {
    for (int pointer = 1; pointer <= 2 * kMessages; pointer += 7)
      benchmark::DoNotOptimize(map_lastread_pointer(&table, int16_t(last), int16_t(pointer)));
  }
}
BENCHMARK(BM_MapLastreadPointers);

void BM_ScanFullArea(benchmark::State& state) {
  TempDir dir;
  for (int n = 1; n <= kMessages; ++n) write_message(dir.path(), std::to_string(n) + ".MSG");
  reset_run_settings();
  run_settings.quiet = true;
  std::snprintf(run_settings.message_path, sizeof run_settings.message_path, "%s/", dir.path().c_str());
  std::vector<MessageEntry> entry(kMostMaxMessages);
  MessageTable table{entry.data(), kMostMaxMessages};
  // The scan's "Checking:" line goes nowhere while it is timed.
  std::fflush(stdout);
  int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    std::memset(entry.data(), 0, entry.size() * sizeof(MessageEntry));
    ScanResult result = scan_message_area(&table);
    sort_message_table(&table, result.count);
    benchmark::DoNotOptimize(result);
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
}
BENCHMARK(BM_ScanFullArea)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
