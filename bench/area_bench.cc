// Timings of the in-memory phases at a full table of 4,499 entries: the sort,
// the deletion rules, compaction and relinking (quadratic in the
// survivors), the pointer mapping (the downward search and the indexed one
// the pointer files use), a lookup in a three-level index, and the scan of
// a full directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cbt/cbt.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "hostfiles/lastread.h"
#include "msgarea/msgarea.h"
#include "tests/support/index_writer.h"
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

// A scanned area in directory order: numbers with gaps, shuffled, a mix of
// sent, received and old messages.
std::vector<MessageEntry> scanned_table(int n) {
  std::vector<MessageEntry> entry(size_t(n) + 1);
  uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, int(seed >> 8); };
  for (int p = 1; p <= n; ++p) {
    int16_t attribute = int16_t((next() % 7 == 0 ? kAttributeSent : 0) | (next() % 7 == 0 ? kAttributeReceived : 0));
    entry[size_t(p)] = {kPresent, int16_t(p + p / 30), 0, int16_t(next() % 4 == 0 ? 0x4000 : 0x5A00), 0, 0, attribute};
  }
  for (int p = n; p > 1; --p) std::swap(entry[size_t(p)], entry[size_t(1 + next() % p)]);
  return entry;
}

void BM_SortTable(benchmark::State& state) {
  const std::vector<MessageEntry> original = scanned_table(kMessages);
  for (auto _ : state) {
    std::vector<MessageEntry> entry = original;
    MessageTable table{entry.data(), int16_t(entry.size())};
    sort_message_table(&table, kMessages);
    benchmark::DoNotOptimize(entry.data());
  }
}
BENCHMARK(BM_SortTable);

void BM_DeletionRules(benchmark::State& state) {
  std::vector<MessageEntry> original = scanned_table(kMessages);
  MessageTable sorted{original.data(), int16_t(original.size())};
  sort_message_table(&sorted, kMessages);
  for (auto _ : state) {
    std::vector<MessageEntry> entry = original;
    mark_sent(entry.data(), kMessages);
    mark_received(entry.data(), kMessages);
    mark_older_than(entry.data(), kMessages, 0x5000);
    mark_outside_ends(entry.data(), kMessages, 10, 2000, false);
    benchmark::DoNotOptimize(entry.data());
  }
}
BENCHMARK(BM_DeletionRules);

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

// The 20,000 user pointers of USER.DAT through the index the update builds.
void BM_MapUserPointersIndexed(benchmark::State& state) {
  std::vector<MessageEntry> entry = chained_table(kMessages);
  int last = compact_survivors(entry.data(), 1, kMessages);
  MessageTable table{entry.data(), int16_t(kMessages + 1)};
  for (auto _ : state) {
    PointerSearch search(&table, int16_t(last), 1, false);
    bool matched;
    for (int user = 0; user < 20000; ++user)
      benchmark::DoNotOptimize(map_user_pointer(search, uint16_t(1 + user * 7 % 9000), &matched));
  }
}
BENCHMARK(BM_MapUserPointersIndexed)->Unit(benchmark::kMicrosecond);

// The same 20,000 pointers by the downward search, for comparison.
void BM_MapUserPointersLinear(benchmark::State& state) {
  std::vector<MessageEntry> entry = chained_table(kMessages);
  int last = compact_survivors(entry.data(), 1, kMessages);
  MessageTable table{entry.data(), int16_t(kMessages + 1)};
  for (auto _ : state) {
    bool matched;
    for (int user = 0; user < 20000; ++user)
      benchmark::DoNotOptimize(map_user_pointer(&table, int16_t(last), uint16_t(1 + user * 7 % 9000), &matched));
  }
}
BENCHMARK(BM_MapUserPointersLinear)->Unit(benchmark::kMicrosecond);

// One area lookup, as a run makes it: pool, open, find, close, exit, in a
// three-level NUMBER.MDX of 4,500 areas.
void BM_IndexLookupThreeLevels(benchmark::State& state) {
  TempDir dir;
  std::vector<IndexPair> pairs;
  for (int area = 1; area <= kMostMaxMessages; ++area) {
    char key[8];
    std::snprintf(key, sizeof key, "%05d", area);
    pairs.push_back({key, area * 150});
  }
  IndexShape shape;
  shape.leaf_entries = 30;
  shape.inner_entries = 20;
  BuiltIndex index = write_index(dir / "NUMBER.MDX", pairs, shape);
  if (index.levels != 3) state.SkipWithError("the index is not three levels deep");
  std::string system_path = dir.path() + "/";
  int16_t area = 1;
  Output said;  // a lookup that finds its area says nothing
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_sysmsg_offset(said, area, system_path.c_str()));
    area = int16_t(area % kMostMaxMessages + 1);
  }
}
BENCHMARK(BM_IndexLookupThreeLevels)->Unit(benchmark::kMicrosecond);

void BM_ScanFullArea(benchmark::State& state) {
  TempDir dir;
  for (int n = 1; n <= kMessages; ++n) write_message(dir.path(), std::to_string(n) + ".MSG");
  RunSettings settings;
  settings.quiet = true;
  std::snprintf(settings.message_path, sizeof settings.message_path, "%s/", dir.path().c_str());
  // The scan's "Checking:" line goes to standard output, as a run writes it.
  struct : OutputWriter {
    void write(bool, const char* text, size_t size) override { std::fwrite(text, 1, size, stdout); }
  } streams;
  AreaRun run(settings, &streams);
  std::vector<MessageEntry> entry(kMostMaxMessages);
  MessageTable table{entry.data(), kMostMaxMessages};
  // The scan's "Checking:" line goes nowhere while it is timed.
  std::fflush(stdout);
  int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    std::memset(entry.data(), 0, entry.size() * sizeof(MessageEntry));
    ScanResult result = scan_message_area(run, &table);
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
