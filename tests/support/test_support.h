// Helpers shared by the tests: temp directories, whole-file bytes, message
// file builders. Tests touch the host directly; the program never does.
#pragma once

#include <cstdint>
#include <functional>
#ifdef _WIN32
#include <filesystem>
#endif
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_bytes(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
Bytes read_bytes(const std::string& path);
#ifdef _WIN32
// A std::filesystem::path is no std::string on Windows (it holds UTF-16).
inline Bytes read_bytes(const std::filesystem::path& path) { return read_bytes(path.string()); }
#endif
bool file_exists(const std::string& path);
// Names in a directory, sorted, without . and ..
std::vector<std::string> list_dir(const std::string& dir);
// The same names in the order the directory gives them.
std::vector<std::string> list_dir_unsorted(const std::string& dir);
void make_dir(const std::string& path);

// What a directory holds: relative path to bytes.
using Tree = std::map<std::string, Bytes>;
// Every file and directory under `root`; directories hold no bytes and are
// marked by a key ending in "/". With `key`, each relative path is filed
// under what `key` makes of it (a test that reads names as the program
// forms them files them in the program's form).
Tree snapshot(const std::string& root, const std::function<std::string(std::string)>& key = nullptr);
// Every file under `root`, directories left out.
Tree files_under(const std::string& root);
// The first name at which two trees differ ("... missing", "... differs",
// "... left over"), or "" when they are equal.
std::string first_difference(const Tree& expected, const Tree& found);

// The fields of a message header that the program reads or writes.
struct MessageFields {
  uint16_t date = 0;  // packed DOS date, at offset 180
  int16_t reply_to = 0;
  uint16_t attribute = 0;
  int16_t next_reply = 0;
  std::string text;  // behind the header; defaults to a text naming the file
};

uint16_t dos_date(int year, int month, int day);
Bytes message_bytes(const MessageFields& fields);
// Writes dir/name (for example "7.MSG") and returns its bytes.
Bytes write_message(const std::string& dir, const std::string& name, MessageFields fields = {});

// An LREAD.DAT record: the user's key and the two pointers, as stored.
Bytes lread_record(uint32_t head, uint16_t first, uint16_t second);
// The parts one after another, as one file's bytes.
Bytes joined(std::initializer_list<Bytes> parts);

// The value of `key` in the first line of a run log that has it, "(none)"
// when none has.
std::string log_field(const std::string& file, const std::string& key);
