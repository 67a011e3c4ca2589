// Host-side helpers of the tests: temp directories, whole-file reads and
// writes, message files laid out byte by byte.
#include "tests/support/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <process.h>  // _getpid
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "msgarea/msgarea.h"
#include "platform/bytes.h"

#ifdef _WIN32
// Under the Windows temp directory (under wine, one inside its prefix), not
// $TMPDIR, which names a directory of the POSIX host.
TempDir::TempDir() {
  // Shared by every TempDir in the process and raised on each attempt, so a retry never repeats a
  // name; the process id keeps test programs running side by side apart.
  static unsigned counter;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("kelpie-test-" + std::to_string(_getpid()) + "-" +
                                              std::to_string(counter++) + "-" + std::to_string(std::rand()));
    std::error_code error;
    // Returns true only when this call made the directory. A name already taken, or an error,
    // gives false and leads to the next attempt, so an existing directory is never adopted and
    // later deleted.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temp directory");
}
#else
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would land in the root.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelpie-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}
#endif

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken away access to the directory itself, which would stop remove_all from
  // listing it. Errors are dropped in both calls because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // In blocks: the tests are built without optimisation, and a byte at a
  // time costs the sweeps over large areas seconds.
  Bytes bytes;
  // The last, short block makes read fail, but gcount still reports its bytes. A 20000-byte file
  // gives 16384, then 3616, then 0, which ends the loop.
  char block[16384];
  while (in.read(block, sizeof block) || in.gcount() > 0) bytes.insert(bytes.end(), block, block + in.gcount());
  return bytes;
}

bool file_exists(const std::string& path) {
#ifdef _WIN32
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
#else
  struct stat st;
  // lstat does not follow links, so a dangling symlink still counts as existing.
  return lstat(path.c_str(), &st) == 0;
#endif
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names = list_dir_unsorted(dir);
  // Order is by character, not by number: "10.MSG" comes before "2.MSG".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_dir_unsorted(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened yields an empty list, not an error.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

uint16_t dos_date(int year, int month, int day) {
  // Years since 1980 sit from bit 9 up, the month in bits 5 to 8, the day in bits 0 to 4. 15 March
  // 1990 gives 5120 + 96 + 15 = 5231. Nothing is range-checked, so a month above 15 would spill
  // into the year.
  return uint16_t((year - 1980) << 9 | month << 5 | day);
}

Bytes message_bytes(const MessageFields& fields) {
  Bytes bytes(kHeaderSize + fields.text.size(), 0);
  std::copy(fields.text.begin(), fields.text.end(), bytes.begin() + kHeaderSize);
  const char from[] = "Sender";
  // The NUL is left out of the copy; the zero fill already supplies one.
  std::copy(from, from + sizeof from - 1, bytes.begin());
  put_i16(&bytes[180], fields.date);
  put_i16(&bytes[184], fields.reply_to);
  put_i16(&bytes[186], fields.attribute);
  put_i16(&bytes[188], fields.next_reply);
  return bytes;
}

Bytes write_message(const std::string& dir, const std::string& name, MessageFields fields) {
  // The default goes into the by-value copy, leaving the caller's fields alone. For a file with no
  // text, pass message_bytes to write_bytes instead.
  if (fields.text.empty()) fields.text = "Text of " + name + "\r\n";
  Bytes bytes = message_bytes(fields);
  write_bytes(dir + "/" + name, bytes);
  return bytes;
}

Bytes lread_record(uint32_t head, uint16_t first, uint16_t second) {
  Bytes r(8);
  // The cast keeps the bit pattern, so 0xFFFFFFFF is stored as -1.
  put_i32(&r[0], int32_t(head));
  put_i16(&r[4], first);
  put_i16(&r[6], second);
  return r;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Tree snapshot(const std::string& root, const std::function<std::string(std::string)>& key) {
  Tree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
    // Runs before the "/" is added, so `key` sees directory names without it. If two paths map to
    // one name, the later entry replaces the earlier.
    if (key) relative = key(relative);
    if (entry.is_directory()) {
      tree[relative + "/"] = {};
    } else {
      tree[relative] = read_bytes(entry.path().string());
    }
  }
  return tree;
}

Tree files_under(const std::string& root) {
  Tree tree = snapshot(root);
  // erase returns the next valid iterator; stepping from an erased one would be undefined.
  for (auto it = tree.begin(); it != tree.end();) it = it->first.back() == '/' ? tree.erase(it) : std::next(it);
  return tree;
}

std::string first_difference(const Tree& expected, const Tree& found) {
  for (const auto& [name, bytes] : expected) {
    auto other = found.find(name);
    if (other == found.end()) return name + " missing";
    if (other->second != bytes) return name + " differs";
  }
  // Reached only once every expected name has matched, so a missing or changed file is reported
  // ahead of an extra one.
  for (const auto& [name, bytes] : found)
    if (!expected.count(name)) return name + " left over";
  return "";
}

std::string log_field(const std::string& file, const std::string& key) {
  Bytes bytes = read_bytes(file);
  const std::string text(bytes.begin(), bytes.end());
  // The leading space keeps "id" from matching inside "uid="; a key at the very start of the file
  // is not found.
  const size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + key.size() + 2;
  // With " user=42 ok", start is 6 and the next space is at 8, giving "42". Without a delimiter,
  // substr stops at the end of the text.
  return text.substr(start, text.find_first_of(" \r\n", start) - start);
}
