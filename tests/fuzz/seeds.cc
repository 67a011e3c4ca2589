// Writes the first inputs of every fuzz target into <dir>/<target>/, built
// from valid files by the test support builders, so that the fuzzers start
// from inputs that reach deep into each reader. Usage: fuzz_seeds <dir>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "tests/support/index_writer.h"
#include "tests/support/test_support.h"

namespace {

// Every generator below reads these two. main sets out_dir before the first seed is written, and
// written counts across all targets, so the 24 cbt seeds take 1 to 24 and the first sysmsg seed is
// seed-25.
std::string out_dir;
int written = 0;

// The result of mkdir is ignored because the directory already exists from the second seed of a
// target on.
void seed(const std::string& target, const Bytes& bytes) {
  std::string dir = out_dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  write_bytes(dir + "/seed-" + std::to_string(++written), bytes);
}

void append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }
void append(Bytes* to, const std::string& text) { to->insert(to->end(), text.begin(), text.end()); }
// Low byte first, as Input::word reads it. Only 16 bits are kept: 1000 is 0x03E8 and becomes E8
// 03.
void append_word(Bytes* to, unsigned word) {
  to->push_back(uint8_t(word));
  to->push_back(uint8_t(word >> 8));
}

// Zero padding to five digits makes byte order agree with number order, so "00012" sorts before
// "00200".
std::string area_key(int n) {
  char key[16];
  std::snprintf(key, sizeof key, "%05d", n);
  return key;
}

// A step above 1 leaves gaps between the keys, so a lookup can also land between two of them. With
// step 3 the pairs begin 00003/230, 00006/430.
std::vector<IndexPair> area_pairs(int count, int step) {
  std::vector<IndexPair> pairs;
  for (int i = 1; i <= count; ++i) pairs.push_back({area_key(step * i), 30 + 200 * i});
  return pairs;
}

const IndexShape kShapes[] = {
    {},
    {512, 2, 2, KeyPlacement::shuffled, true},
    {256, 3, 2, KeyPlacement::packed, false},
    {512, 8, 4, KeyPlacement::from_end, true},
    // Small blocks: deep trees in small files.
    {64, 2, 2, KeyPlacement::shuffled, false},
    {128, 3, 3, KeyPlacement::from_end, true},
};

void cbt_seeds() {
  int count = 0;
  for (const IndexShape& shape : kShapes) {
    for (int areas : {0, 1, 5, 40}) {
      BuiltIndex index = build_index(area_pairs(areas, 3), shape);
      // An odd count moves the key off the multiples of 3. With 5 areas the count is even and the
      // key 00009 is in the index; with 40 it is odd and 00064 falls between 00063 and 00066.
      std::string key = area_key(3 * (areas / 2 + 1) + (count & 1));
      // These are the three bytes the cbt target reads first. Count 5 gives 37 (key length 5 plus
      // the comparator bit 32), 5 buffers and buffer size 1 << 8 = 256.
      Bytes input{uint8_t(key.size() | (count & 1 ? 32 : 0)), uint8_t(count & 7), uint8_t(count & 3)};
      append(&input, key);
      append(&input, index.bytes);
      seed("cbt", input);
      ++count;
    }
  }
}

// A fixed part of 142 bytes, then the directory text without a terminator; the byte at 118 holds
// its length, so the text can have at most 255 characters. The filler is not zero.
Bytes sysmsg_record(const std::string& directory, uint16_t attributes) {
  Bytes bytes(142, 0x5A);
  put_i16(&bytes[94], attributes);
  bytes[118] = uint8_t(directory.size());
  append(&bytes, directory);
  return bytes;
}

void sysmsg_seeds() {
  int shape = 0;
  for (int area : {3, 12, 200, 1000}) {
    Bytes sysmsg(30, 0xEE);
    std::vector<IndexPair> pairs;
    for (int a : {3, 7, 12, 200, 1000, 4000}) {
      // The offset must be taken before the record is appended. The first is 30, after the filler;
      // area 3 adds 142 + 12 bytes, so the second is 184.
      pairs.push_back({area_key(a), int32_t(sysmsg.size())});
      append(&sysmsg, sysmsg_record("C:\\MSG\\AREA" + std::to_string(a), a == 12 ? 0x21 : 0x01));
    }
    // The 6 is the number of entries in kShapes and has to follow it. The four areas use the first
    // four shapes.
    BuiltIndex index = build_index(pairs, kShapes[shape++ % 6]);
    Bytes input;
    append_word(&input, unsigned(area));
    // The length goes out as 16 bits, so an index of 64 KiB or more would be cut in the wrong
    // place by the target.
    append_word(&input, unsigned(index.bytes.size()));
    append(&input, index.bytes);
    append(&input, sysmsg);
    seed("sysmsg", input);
  }
}

void system_dat_seeds() {
  for (int area : {0, 5, 0xAB}) {
    Bytes record(512, 0);
    put_i16(&record[4], area == 5 ? 0x20 : 0);
    // Area 0xAB gets a directory of 64 characters, the most that is accepted. The zeroed record
    // supplies the byte that ends the text.
    std::string dir = area == 0xAB ? std::string(64, 'D') : "C:\\ILEX\\MSG" + std::to_string(area);
    std::copy(dir.begin(), dir.end(), record.begin() + 386);
    Bytes input{uint8_t(area)};
    append(&input, record);
    seed("system_dat", input);
  }
}

void echo_ctl_seeds() {
  // The literal is split after \x1A because the digits of "100" would otherwise be read as part of
  // the hex escape. The line behind that DOS end-of-file mark is there to be searched for too.
  const std::string text =
      "1 C:\\ECHO\\NET\\ NETMAIL\r\n"
      "  +7\tD:\\AREA\\SEVEN\\  SEVEN extra words\r\n"
      "-3 \\NEG\n"
      "no number here\n"
      "65536 C:\\WRAP WRAPPED\r\n"
      "12 " + std::string(70, 'L') + " LONG\n" + std::string(300, 'x') + "\n"
      "99 C:\\LAST TAIL\x1A" "100 C:\\AFTER EOF\n";
  // The target adds a backslash for the directory lookup, so "D:\\AREA\\SEVEN" is given without
  // one. It takes the length byte modulo 81, so an argument must stay within 80 characters.
  for (const std::string argument : {"NETMAIL", "D:\\AREA\\SEVEN", "C:\\ECHO\\NET", "TAIL", "C:\\AFTER"}) {
    Bytes input{uint8_t(argument.size())};
    append(&input, argument);
    append(&input, text);
    seed("echo_ctl", input);
  }
}

void command_line_seeds() {
  const std::vector<std::vector<std::string>> lines = {
      {"-K", "-S", "-R", "12"},
      {"/N", "3,5", "-D=30", "-M", "200", "C:\\MSG\\AREA"},
      {"-N3", "5", "-T", "10", "-Q", "-V", "-F", "TAG"},
      {"-E", "C:\\ECHO", "-O=D:\\ILEX", "-W", "-2", "-A", "7"},
      {"/srv/bbs/echo1", "-D", "0"},
      {"-M0"},
      {"-x", "-C", "-", std::string(70, 'P')},
      {"-E", std::string(60, 'E')},
      {"--dry-run", "-K", "-R", "--DRY-RUN", "C:\\MSG"},
      {"-K", "--dry-ru", "--dry-run=1", "3"},
  };
  for (const auto& line : lines) {
    Bytes input;
    for (size_t i = 0; i < line.size(); ++i) {
      // Zeros go between the arguments only. The target closes the last one at the end of the
      // input, so a trailing zero would add an empty argument.
      if (i) input.push_back(0);
      append(&input, line[i]);
    }
    seed("command_line", input);
  }
}

void scan_seeds() {
  struct Message {
    std::string name;
    MessageFields fields;
  };
  // Fixed dates keep the seed bytes the same whenever they are generated.
  const uint16_t old_date = dos_date(1990, 10, 1), new_date = dos_date(2030, 1, 1);
  const std::vector<Message> area = {
      {"1.MSG", {new_date, 0, 0, 0, "echo header\r\n"}},
      {"2.MSG", {old_date, 0, 0x0004, 5, "first\r\n"}},
      {"5.MSG", {new_date, 2, 0x0008, 9, "reply\r\n"}},
      {"9.msg", {new_date, 5, 0, 0, "reply to reply\r\n"}},
      {"12.MSG", {old_date, 40, 0x000C, -3, "dangling\r\n"}},
      {" 20.MSG", {new_date, 0, 0, 0, "spaced name\r\n"}},
      {"33.MSG", {new_date, 0, 0, 12, ""}},
  };
  const uint8_t rule_sets[] = {16 | 32, 1 | 2 | 16 | 32, 4 | 16 | 32 | 64, 8 | 16, 16 | 32 | 128};
  int n = 0;
  for (uint8_t rules : rule_sets) {
    // In the order the scan target reads them: rules, M - 100 (0 to 80 here), first kept 1, last
    // kept 2 + 1, days 30 + 1. The last byte is 3 for both last-read files, plus 8 for a dry run
    // or 4 for a threshold of 1, so both length-prefixed blocks below must follow.
    Bytes input{rules, uint8_t(n * 20), 1, 2, 30, uint8_t(n == 4 ? 4 | 3 : n == 1 || n == 2 ? 8 | 3 : 3)};
    Bytes lastread;
    // Some pointers name messages in the area (9, 33), while 7 falls in a gap and 0 is below them
    // all.
    for (int pointer : {9, 20, 0, 33, 7}) append_word(&lastread, unsigned(pointer));
    append_word(&input, unsigned(lastread.size()));
    append(&input, lastread);
    Bytes lread;
    // Eight bytes a record: four of filler, then two words. The pointer 1000 lies beyond the
    // highest message.
    for (int pointer : {2, 12, 33, 1000}) {
      append(&lread, std::string(4, 'U'));
      append_word(&lread, unsigned(pointer));
      append_word(&lread, unsigned(pointer + 1));
    }
    append_word(&input, unsigned(lread.size()));
    append(&input, lread);
    for (const Message& m : area) {
      Bytes bytes = message_bytes(m.fields);
      if (m.fields.text.empty()) bytes.resize(100);  // shorter than a header
      // The target keeps five bits of the name length and ten of the file size. A name over 31
      // characters or a file over 1023 bytes would shift everything read after it.
      input.push_back(uint8_t(m.name.size()));
      append(&input, m.name);
      append_word(&input, unsigned(bytes.size()));
      append(&input, bytes);
    }
    seed("scan", input);
    ++n;
  }
  // A full table: M = 100 and 100 files, most of them empty; one more file
  // than the table holds.
  Bytes full{16 | 32, 0, 1, 1, 1, 0};
  // The names have no dot, so the target turns "1" into "1.MSG". Every tenth message refers to its
  // neighbours ten away: 50 to 40 and 60, while 100 refers to 110, which does not exist.
  for (int number = 1; number <= 100; ++number) {
    std::string name = std::to_string(number);
    Bytes bytes = number % 10 == 0 ? message_bytes({new_date, int16_t(number - 10), 0, int16_t(number + 10), "x"})
                                   : Bytes();
    full.push_back(uint8_t(name.size()));
    append(&full, name);
    append_word(&full, unsigned(bytes.size()));
    append(&full, bytes);
  }
  seed("scan", full);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <dir>\n");
    return 2;
  }
  out_dir = argv[1];
  // Only the last directory of the path is made; its parent must exist.
  mkdir(out_dir.c_str(), 0755);
  cbt_seeds();
  sysmsg_seeds();
  system_dat_seeds();
  echo_ctl_seeds();
  command_line_seeds();
  scan_seeds();
  std::printf("%d seeds written to %s\n", written, out_dir.c_str());
  return 0;
}
