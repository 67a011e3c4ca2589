// The benchmark's Ilex system and the floor's plan. The plan repeats the
// run's decisions for this one kind of area (distinct positive numbers, not
// echomail, every rule file present); the driver checks it by comparing the
// files that kelpie and the floor leave behind, byte for byte.
#include "bench/area_generator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "bench/plan_format.h"
#include "platform/bytes.h"
#include "tests/support/index_writer.h"
#include "tests/support/test_support.h"

namespace {

// A generator of our own, so the same seed gives the same system with any
// standard library.
class Random {
 public:
  explicit Random(unsigned seed) : state_(0x9E3779B97F4A7C15ull * (seed + 1)) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // lo..hi inclusive
  int between(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }

 private:
  uint64_t state_;
};

constexpr uint16_t kSent = 0x0008;
constexpr uint16_t kReceived = 0x0004;
constexpr uint16_t kLocal = 0x0100;  // an attribute bit no rule tests
constexpr int kUsers = 20000;
constexpr int kUserRecordSize = 1024;
constexpr int kLastreadPointers = 500;
constexpr int kAreas = 200;  // areas in SYSMSG.DAT and NUMBER.MDX

// The packed DOS date `age` days before today.
uint16_t date_days_ago(int age) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_mday -= age;
  t.tm_hour = 12;
  std::mktime(&t);
  return dos_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

struct Message {
  int16_t number;
  uint16_t date;
  uint16_t attribute;
  int16_t reply_to;
  int16_t next_reply;
  int body;
};

void put_text(Bytes& bytes, size_t at, size_t width, const std::string& text) {
  std::memcpy(&bytes[at], text.data(), std::min(width - 1, text.size()));
}

Bytes message_file(const Message& m, Random& random) {
  Bytes bytes(size_t(190 + m.body));
  char line[80];
  std::snprintf(line, sizeof line, "Member %d", m.number % 97);
  put_text(bytes, 0, 36, line);
  put_text(bytes, 36, 36, "All");
  std::snprintf(line, sizeof line, "Thread about number %d", m.number);
  put_text(bytes, 72, 72, line);
  put_text(bytes, 144, 20, "01 Jan 26  12:00:00");
  put_i16(&bytes[180], m.date);
  put_i16(&bytes[184], m.reply_to);
  put_i16(&bytes[186], m.attribute);
  put_i16(&bytes[188], m.next_reply);
  static const char kWords[] = "the quick brown fox jumps over a lazy dog while sysops read echomail ";
  for (size_t i = 190; i < bytes.size(); ++i)
    bytes[i] = (i % 72 == 71) ? '\r' : uint8_t(kWords[(i * 7 + size_t(random.between(0, 3))) % (sizeof kWords - 1)]);
  return bytes;
}

// The three pointer rules, on the survivors' old numbers in position order
// (position i has new number i). The old numbers rise and are all positive,
// so the highest position at or below a pointer is found by bisection, and
// signed or unsigned comparison give the same order.
size_t positions_at_or_below(const std::vector<int16_t>& old, int pointer) {
  return size_t(std::upper_bound(old.begin(), old.end(), pointer, [](int p, int16_t n) { return p < int(n); }) -
                old.begin());
}

int16_t map_lastread(const std::vector<int16_t>& old, int16_t p) {
  if (p <= 0) return p;
  return int16_t(positions_at_or_below(old, p));
}

uint16_t map_user(const std::vector<int16_t>& old, uint16_t p) {
  if (p == 0) return 0;
  const size_t i = positions_at_or_below(old, p);
  return i >= 1 ? uint16_t(i) : 1;
}

// Position 1 is never examined.
bool map_lread(const std::vector<int16_t>& old, uint16_t* a, uint16_t* b) {
  auto one = [&old](uint16_t p, uint16_t* out) {
    if (p == 0) return false;
    const size_t i = positions_at_or_below(old, p);
    if (i < 2) return false;
    *out = uint16_t(i);
    return true;
  };
  uint16_t x = 0, y = 0;
  bool mx = one(*a, &x), my = one(*b, &y);
  if (!mx && !my) return false;
  *a = mx ? x : y;
  *b = my ? y : x;
  return true;
}

void make_directories(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!partial.empty()) mkdir(partial.c_str(), 0777);
    }
    if (i < path.size()) partial += path[i];
  }
}

template <typename T>
void append_raw(Bytes& out, const T* data, size_t count) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + count * sizeof(T));
}

}  // namespace

GeneratedSystem generate_system(const std::string& root, const std::string& plan_path, int numbers,
                                unsigned seed, bool lower_case) {
  Random random(seed * 7919u + unsigned(numbers));
  GeneratedSystem result;
  const std::string area = root + "/" + kBenchAreaHostDirectory;
  const std::string ilex = root + "/ILEX";
  make_directories(area);
  make_directories(ilex);

  // Messages: numbers 1..numbers with about 3 % left out; a quarter old, some
  // sent, some received; each second one replies to the latest message of one
  // of the open threads, so chains run across the whole area.
  std::vector<Message> messages;
  std::vector<size_t> threads;  // index in messages of each thread's latest
  for (int n = 1; n <= numbers; ++n) {
    if (random.chance(3) && n != numbers) continue;
    Message m{};
    m.number = int16_t(n);
    m.date = random.chance(25) ? date_days_ago(random.between(40, 700)) : date_days_ago(random.between(0, 20));
    if (random.chance(15)) m.attribute |= kSent;
    if (random.chance(15)) m.attribute |= kReceived;
    if (random.chance(30)) m.attribute |= kLocal;
    m.body = random.between(512, 4096);
    if (!threads.empty() && random.chance(50)) {
      size_t& latest = threads[size_t(random.between(0, int(threads.size()) - 1))];
      m.reply_to = messages[latest].number;
      messages[latest].next_reply = m.number;
      latest = messages.size();
    } else {
      threads.push_back(messages.size());
      if (threads.size() > 60) threads.erase(threads.begin() + random.between(0, 59));
    }
    messages.push_back(m);
  }
  if (numbers > kBenchLargestSpan || messages.size() > size_t(bench_table_size(numbers) - 1))
    throw std::logic_error("area larger than the table");
  for (const Message& m : messages) {
    char name[32];
    std::snprintf(name, sizeof name, lower_case ? "/%d.msg" : "/%d.MSG", m.number);
    write_bytes(area + name, message_file(m, random));
  }
  result.messages = int(messages.size());
  result.highest = messages.back().number;

  // What the run does: -S, -K and -D30 delete; the survivors are renumbered
  // in ascending order and relinked.
  PlanHeader header{};
  std::memcpy(header.magic, "KPLN", 4);
  std::vector<int16_t> deletions;
  std::vector<const Message*> kept;
  uint16_t cutoff = date_days_ago(30);
  for (const Message& m : messages) {
    if ((m.attribute & (kSent | kReceived)) || m.date < cutoff) {
      deletions.push_back(m.number);
    } else {
      kept.push_back(&m);
    }
  }
  std::vector<int16_t> old;
  for (const Message* m : kept) old.push_back(m->number);
  std::vector<PlanSurvivor> survivors;
  for (size_t j = 1; j <= kept.size(); ++j) {
    const Message& m = *kept[j - 1];
    PlanSurvivor s{m.number, int16_t(j), uint8_t(m.number != int(j)), 0, m.reply_to, m.next_reply};
    // A link naming a survivor takes its new number; one naming a deleted
    // or missing message becomes 0 (no file here keeps its number). A header
    // with a link is rewritten, even when the link is cleared.
    auto translate = [&old](int16_t number) -> int16_t {
      if (number <= 0) return number;
      auto at = std::lower_bound(old.begin(), old.end(), number);
      return at != old.end() && *at == number ? int16_t(at - old.begin() + 1) : 0;
    };
    s.rewrite = s.reply_to != 0 || s.next_reply != 0;
    s.reply_to = translate(s.reply_to);
    s.next_reply = translate(s.next_reply);
    result.renamed += s.rename;
    result.rewritten += s.rewrite;
    survivors.push_back(s);
  }
  result.deleted = int(deletions.size());
  result.survivors = int(kept.size());
  if (result.survivors == result.highest) throw std::logic_error("the run would touch no pointer file");

  // LASTREAD: 500 pointers, a few of them 0 or below.
  Bytes lastread, lastread_after;
  for (int i = 0; i < kLastreadPointers; ++i) {
    int16_t p = random.chance(8) ? int16_t(random.between(-3, 0)) : int16_t(random.between(1, numbers + 20));
    uint8_t w[2];
    put_i16(w, p);
    lastread.insert(lastread.end(), w, w + 2);
    put_i16(w, map_lastread(old, p));
    lastread_after.insert(lastread_after.end(), w, w + 2);
  }
  write_bytes(area + "/LASTREAD", lastread);

  // USER.DAT: 20,000 records, every area's word filled; the area's word is 0
  // for some users and past the end for a few.
  const size_t word_offset = 256 + 2 * kBenchArea;
  std::vector<uint16_t> user_words;
  {
    Bytes users(size_t(kUsers) * kUserRecordSize);
    for (int u = 0; u < kUsers; ++u) {
      uint8_t* record = &users[size_t(u) * kUserRecordSize];
      char name[40];
      std::snprintf(name, sizeof name, "Member Number %05d", u + 1);
      std::memcpy(record, name, std::strlen(name) + 1);
      for (int a = 0; a < 256; ++a) put_i16(record + 256 + 2 * a, int(random.between(0, 3000)));
      for (int i = 768; i < kUserRecordSize; ++i) record[i] = uint8_t(u + i);
      uint16_t p = random.chance(10) ? 0 : random.chance(2) ? uint16_t(40000) : uint16_t(random.between(1, numbers + 50));
      put_i16(record + word_offset, p);
      user_words.push_back(map_user(old, p));
    }
    write_bytes(root + "/USER.DAT", users);
  }

  // LREAD.DAT: 20,000 records of a user number and two pointers.
  Bytes lread, lread_after;
  for (int u = 0; u < kUsers; ++u) {
    uint8_t record[8];
    put_i32(record, u + 1);
    uint16_t a = random.chance(10) ? 0 : uint16_t(random.between(1, numbers + 10));
    uint16_t b = random.chance(10) ? 0 : uint16_t(random.between(1, numbers + 10));
    put_i16(record + 4, a);
    put_i16(record + 6, b);
    lread.insert(lread.end(), record, record + 8);
    if (!map_lread(old, &a, &b)) continue;
    put_i16(record + 4, a);
    put_i16(record + 6, b);
    lread_after.insert(lread_after.end(), record, record + 8);
  }
  write_bytes(area + "/LREAD.DAT", lread);

  // SYSMSG.DAT and a three-level NUMBER.MDX over 200 areas.
  Bytes sysmsg;
  std::vector<IndexPair> pairs;
  for (int a = 1; a <= kAreas; ++a) {
    char dir[64];
    if (a == kBenchArea) {
      std::snprintf(dir, sizeof dir, "%s", kBenchAreaDirectory);
    } else {
      std::snprintf(dir, sizeof dir, "C:\\MSGS\\AREA%d", a);
    }
    char key[8];
    std::snprintf(key, sizeof key, "%05d", a);
    pairs.push_back({key, int32_t(sysmsg.size())});
    if (a == kBenchArea) {
      header.sysmsg_offset = int32_t(sysmsg.size());
      header.sysmsg_length = uint32_t(142 + std::strlen(dir));
    }
    Bytes record(142);
    std::snprintf(reinterpret_cast<char*>(record.data()), 40, "Area number %d", a);
    put_i16(&record[94], 0);
    record[118] = uint8_t(std::strlen(dir));
    record.insert(record.end(), dir, dir + std::strlen(dir));
    sysmsg.insert(sysmsg.end(), record.begin(), record.end());
  }
  write_bytes(ilex + "/SYSMSG.DAT", sysmsg);
  IndexShape shape;
  shape.leaf_entries = 8;
  shape.inner_entries = 7;
  BuiltIndex index = write_index(ilex + "/NUMBER.MDX", pairs, shape);
  if (index.levels != 3) throw std::logic_error("NUMBER.MDX is not three levels deep");
  header.index_blocks = uint32_t(1 + index.levels);
  header.index_block_size = uint32_t(index.block_size);

  header.deletions = uint32_t(deletions.size());
  header.survivors = uint32_t(survivors.size());
  header.lastread_bytes = uint32_t(lastread_after.size());
  header.user_records = uint32_t(user_words.size());
  header.user_word_offset = uint32_t(word_offset);
  header.lread_bytes = uint32_t(lread_after.size());
  header.lower_case = lower_case ? 1 : 0;
  Bytes plan;
  append_raw(plan, &header, 1);
  append_raw(plan, deletions.data(), deletions.size());
  append_raw(plan, survivors.data(), survivors.size());
  append_raw(plan, lastread_after.data(), lastread_after.size());
  append_raw(plan, user_words.data(), user_words.size());
  append_raw(plan, lread_after.data(), lread_after.size());
  write_bytes(plan_path, plan);
  return result;
}
