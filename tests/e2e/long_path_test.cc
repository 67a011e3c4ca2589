// An area whose host path is longer than the 260 characters of a Windows
// path of old: reached through a drive's mapping (an area path itself is
// at most 64 characters), it is maintained and logged as any other. On
// Windows the host hands such paths to the wide calls in their long form.
#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#include <vector>

#include "tests/e2e/e2e.h"

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The test's own files at the depth, on Windows by the wide Win32 calls and
// the long form, which the C library's calls do not take. The names are
// ASCII.
#ifdef _WIN32
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
#endif

void put_file(const std::string& path, const Bytes& bytes) {
#ifdef _WIN32
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
  DWORD done = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(file);
#else
  write_bytes(path, bytes);
#endif
}

Bytes got_file(const std::string& path) {
#ifdef _WIN32
  Bytes bytes(4096);
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD done = 0;
  if (file == INVALID_HANDLE_VALUE || !ReadFile(file, bytes.data(), DWORD(bytes.size()), &done, nullptr)) done = 0;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  bytes.resize(done);
  return bytes;
#else
  return read_bytes(path);
#endif
}

void make_directories(const std::string& root, const std::string& path) {
#ifdef _WIN32
  for (size_t at = root.size() + 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '\\') CreateDirectoryW(wide(path.substr(0, at)).c_str(), nullptr);
#else
  (void)root;
  make_dir(path);
#endif
}


std::vector<std::string> names_in(const std::string& dir) {
#ifdef _WIN32
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(wide(dir + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name;
    for (const wchar_t* c = data.cFileName; *c; ++c) name += char(*c);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
#else
  return list_dir(dir);
#endif
}

// The files and directories under `top` down to `deepest`, taken away by
// the long form on Windows, where the temp directory's own removal cannot
// reach them.
void remove_depth(const std::string& top, const std::string& deepest) {
#ifdef _WIN32
  for (std::string dir = deepest; dir.size() > top.size(); dir.resize(dir.rfind('\\'))) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(wide(dir + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((wide(dir + "\\") + data.cFileName).c_str());
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(wide(dir).c_str());
  }
#else
  (void)top;
  (void)deepest;
#endif
}

class LongPath : public KelpieRun {};

TEST_F(LongPath, AnAreaThreeHundredCharactersDeepIsMaintained) {
  std::string root = path("");
  root.pop_back();
  const std::string top = root;
  while (root.size() < 300) root += kSeparator + std::string(40, 'd');
#ifdef _WIN32
  // The test's own files reach the depth by the long form too.
  const std::string made = "\\\\?\\" + root;
#else
  const std::string made = root;
#endif
  const std::string area = made + kSeparator + "AREA";
  make_directories(made.substr(0, made.size() - root.size()) + top, area);
  for (const char* name : {"1.MSG", "3.MSG", "5.MSG"}) {
    MessageFields fields;
    fields.text = name;
    put_file(area + kSeparator + name, message_bytes(fields));
  }
  put_file(area + kSeparator + "LASTREAD", words({5, 3}));
  ASSERT_GT(root.size() + 11, 300u);

  RunOptions options;
  options.env = {{"KELPIE_DRIVE_M", root}};
  RunResult r = run({"-Q", "-R", "--log", "M:\\kelpie.log", "M:\\AREA"}, options);
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("kelpie: without -E no ECHO.CTL is searched; M:\\AREA is maintained as a plain directory, without "
            "USER.DAT\n",
            r.err);
  EXPECT_EQ((std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "LASTREAD"}), names_in(area));
  EXPECT_EQ(words({3, 2}), got_file(area + kSeparator + "LASTREAD"));
  // The log names the directory as the operator would write it.
  const Bytes log = got_file(made + kSeparator + "kelpie.log");
  EXPECT_NE(std::string::npos, std::string(log.begin(), log.end()).find(" dir=" + root + kSeparator + "AREA "));
  remove_depth(made.substr(0, made.size() - root.size()) + top, area);
}

}  // namespace
