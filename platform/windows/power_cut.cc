// Test-only: the power-cut model of the fault seam on the Windows host, as
// platform/power_cut.cc is on the POSIX one. Once recording starts, every
// open for writing, write, flush, deletion and rename that the layer makes
// is noted, together with what the disk held before; a cut of the power
// then puts the files in a state the disk could hold after it, and the
// process ends.
//
// What a cut keeps: a file's data up to its last flush, a directory's names
// up to its last flush or its last rename (written through, which commits
// the directory's earlier changes with it, as NTFS logs them in order). Of
// the rest, each 4 KiB page of each write is kept or dropped on its own, and
// each directory keeps a prefix of its later changes. What the disk held
// when recording started counts as flushed.
//
// Files are told apart by their file index. So that a file the cut gives a
// name back keeps its identity, every file the model meets is linked under
// the stash directory first (a hard link named by its index); the names a
// cut keeps are linked back from there, and the stash is emptied at the
// end. The stash must be on the same volume. Names are matched as Windows
// matches them, without regard to letter case, and given back as spelled.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/fault.h"
#include "platform/windows/win_host.h"

namespace {

constexpr long long kPage = 4096;

using Index = uint64_t;

struct DataChange {
  long long offset = 0;
  std::string bytes;      // within one page
  bool truncate = false;  // to length 0, by an open that empties the file
};

struct FileModel {
  int order = 0;
  std::string before;
  std::vector<DataChange> changes;
  size_t synced = 0;
};

struct Entry {
  std::wstring spelled;
  Index index;
};
using Names = std::map<std::wstring, Entry>;  // by the name folded to upper case

struct NameChange {
  enum { add, remove, rename } kind;
  std::wstring name;  // folded
  Entry entry;
  std::wstring from;  // of a rename, folded
};

struct DirectoryModel {
  int order = 0;
  std::wstring path;
  Names before;
  std::vector<NameChange> changes;
  size_t synced = 0;
};

struct Recorder {
  std::wstring stash;
  std::map<Index, FileModel> files;
  std::map<Index, DirectoryModel> directories;
  std::map<Index, bool> stashed;
  std::vector<Recorded> log;
  int cut_after = 0;
  uint64_t seed = 0;
};
Recorder* recorder;

[[noreturn]] void model_failed(const char* what, const std::wstring& path) {
  std::string name;
  winhost::narrow(path.c_str(), &name);
  std::fprintf(stderr, "power cut model: %s %s: error %lu\n", what, name.c_str(), GetLastError());
  std::_Exit(125);
}

std::wstring folded(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out)
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
  return out;
}

std::wstring parent_of(const std::wstring& path) {
  size_t last = winhost::last_component(path);
  if (last == 0) return L".";
  std::wstring parent = path.substr(0, last);
  if (parent.size() > 1 && parent.back() == L'\\' && parent[parent.size() - 2] != L':') parent.pop_back();
  return parent;
}
std::wstring last_of(const std::wstring& path) { return path.substr(winhost::last_component(path)); }

std::wstring stash_path(Index index) { return recorder->stash + L"\\" + std::to_wstring(index); }

bool index_of_handle(HANDLE handle, Index* index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *index = Index(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

// The index of the file or directory at `path`: false when nothing is there.
bool index_of(const std::wstring& path, Index* index) {
  HANDLE handle = CreateFileW(path.c_str(), 0, winhost::kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool got = index_of_handle(handle, index);
  CloseHandle(handle);
  return got;
}

bool read_whole(const std::wstring& path, std::string* bytes) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, winhost::kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok;
  while ((ok = ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes->append(buffer, got);
  CloseHandle(handle);
  return ok;
}

void stash(Index index, const std::wstring& path) {
  if (recorder->stashed[index]) return;
  if (!CreateHardLinkW(stash_path(index).c_str(), path.c_str(), nullptr)) model_failed("cannot stash", path);
  recorder->stashed[index] = true;
}

FileModel& file_model(Index index, bool created = false) {
  auto found = recorder->files.find(index);
  if (found != recorder->files.end()) return found->second;
  FileModel& model = recorder->files[index];
  model.order = int(recorder->files.size());
  if (!created && !read_whole(stash_path(index), &model.before)) model_failed("cannot read", stash_path(index));
  return model;
}

DirectoryModel& directory_model(const std::wstring& path) {
  Index index;
  if (!index_of(path, &index)) model_failed("cannot look at", path);
  auto found = recorder->directories.find(index);
  if (found != recorder->directories.end()) return found->second;
  DirectoryModel& model = recorder->directories[index];
  model.order = int(recorder->directories.size());
  model.path = path;
  std::wstring pattern = path;
  if (pattern.back() != L'\\') pattern += L'\\';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((pattern + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) model_failed("cannot read", path);
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    Index entry;
    if (!index_of(pattern + name, &entry)) model_failed("cannot look at", pattern + name);
    model.before[folded(name)] = {name, entry};
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return model;
}

void made(Recorded kind) {
  recorder->log.push_back(kind);
  if (recorder->cut_after > 0 && int(recorder->log.size()) == recorder->cut_after) cut_power(recorder->seed);
}

Names names_after(const DirectoryModel& d, size_t count) {
  Names names = d.before;
  for (size_t i = 0; i < count; ++i) {
    const NameChange& c = d.changes[i];
    if (c.kind == NameChange::remove) {
      names.erase(c.name);
    } else {
      if (c.kind == NameChange::rename) names.erase(c.from);
      names[c.name] = c.entry;
    }
  }
  return names;
}

void apply(std::string* bytes, const DataChange& c) {
  if (c.truncate) {
    bytes->clear();
    return;
  }
  size_t end = size_t(c.offset) + c.bytes.size();
  if (bytes->size() < end) bytes->resize(end, '\0');
  std::copy(c.bytes.begin(), c.bytes.end(), bytes->begin() + c.offset);
}

uint64_t next_random(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

HANDLE recorded_open(HostCall row, const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
  Index index = 0;
  const bool existed = index_of(path, &index);
  if (existed) {
    stash(index, path);
    file_model(index);
  } else {
    directory_model(parent_of(path));
  }
  HANDLE handle = winhost::create_file(row, path, access, winhost::kShareAll, disposition, flags);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  int error = errno;
  if (!existed) {
    if (!index_of_handle(handle, &index)) model_failed("cannot look at", path);
    directory_model(parent_of(path)).changes.push_back({NameChange::add, folded(last_of(path)), {last_of(path), index}, L""});
    stash(index, path);
    file_model(index, true);
    made(Recorded::create);
  } else if (disposition == CREATE_ALWAYS) {
    file_model(index).changes.push_back({0, "", true});
    made(Recorded::write);
  }
  errno = error;
  return handle;
}

int recorded_flush(HostCall row, HANDLE handle, int kind) {
  int result = winhost::call(row, [&] { return FlushFileBuffers(handle); });
  if (result != 0) return result;
  Index index;
  if (!index_of_handle(handle, &index)) return result;
  if (Recorded(kind) == Recorded::sync_file || Recorded(kind) == Recorded::sync_data) {
    auto found = recorder->files.find(index);
    if (found != recorder->files.end()) found->second.synced = found->second.changes.size();
  } else {
    auto found = recorder->directories.find(index);
    if (found != recorder->directories.end()) found->second.synced = found->second.changes.size();
  }
  made(Recorded(kind));
  return result;
}

int recorded_remove(const std::wstring& path) {
  Index index = 0;
  if (index_of(path, &index)) {
    stash(index, path);
    directory_model(parent_of(path));
  }
  int result = winhost::call(HostCall::remove, [&] { return DeleteFileW(path.c_str()); });
  if (result != 0) return result;
  directory_model(parent_of(path)).changes.push_back({NameChange::remove, folded(last_of(path)), {L"", index}, L""});
  made(Recorded::remove);
  return result;
}

int recorded_rename(const std::wstring& from, const std::wstring& to) {
  Index index = 0;
  if (index_of(from, &index)) {
    stash(index, from);
    directory_model(parent_of(from));
    directory_model(parent_of(to));
  }
  int result =
      winhost::call(HostCall::rename, [&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH); });
  if (result != 0) return result;
  DirectoryModel& d = directory_model(parent_of(from));
  DirectoryModel& into = directory_model(parent_of(to));
  const Entry entry{last_of(to), index};
  if (&d == &into) {
    d.changes.push_back({NameChange::rename, folded(last_of(to)), entry, folded(last_of(from))});
  } else {
    into.changes.push_back({NameChange::add, folded(last_of(to)), entry, L""});
    d.changes.push_back({NameChange::remove, folded(last_of(from)), entry, L""});
    d.synced = d.changes.size();
  }
  into.synced = into.changes.size();
  made(Recorded::rename);
  return result;
}

long long before_write(HANDLE handle, long long at) {
  int error = errno;
  if (at < 0) {
    LARGE_INTEGER zero{}, position{};
    at = SetFilePointerEx(handle, zero, &position, FILE_CURRENT) ? position.QuadPart : -1;
  }
  errno = error;
  return at;
}

void after_write(HANDLE handle, long long at, const void* bytes, long moved) {
  if (moved <= 0 || at < 0) return;
  Index index;
  if (!index_of_handle(handle, &index) || !recorder->stashed[index]) return;
  FileModel& model = file_model(index);
  const char* p = static_cast<const char*>(bytes);
  for (long long done = 0; done < moved;) {
    long long offset = at + done;
    long long piece = std::min<long long>(moved - done, kPage - offset % kPage);
    model.changes.push_back({offset, std::string(p + done, size_t(piece)), false});
    done += piece;
  }
  made(Recorded::write);
}

const winhost::Recording hooks = {recorded_open, recorded_flush, recorded_remove,
                                  recorded_rename, before_write,   after_write};

}  // namespace

void record_for_power_cut(const char* stash_directory) {
  delete recorder;
  recorder = new Recorder;
  if (!winhost::widen(stash_directory, &recorder->stash)) model_failed("cannot name", L"the stash");
  for (wchar_t& c : recorder->stash)
    if (c == L'/') c = L'\\';
  winhost::recording = &hooks;
}

void arm_power_cut(int after_change, uint64_t seed) {
  if (!recorder) return;
  recorder->cut_after = after_change;
  recorder->seed = seed;
}

int recorded_changes() { return recorder ? int(recorder->log.size()) : 0; }

Recorded recorded_change(int nth) { return recorder->log.at(size_t(nth - 1)); }

void cut_power(uint64_t seed) {
  if (!recorder) std::_Exit(kFaultExitCode);
  winhost::recording = nullptr;
  // Nothing the process holds open may keep a name from going.
  winhost::drop_all_handles();
  uint64_t random = seed;
  struct Listing {
    const DirectoryModel* directory;
    Names now, after;
  };
  std::vector<const DirectoryModel*> directories;
  for (const auto& [index, d] : recorder->directories) directories.push_back(&d);
  std::sort(directories.begin(), directories.end(), [](auto a, auto b) { return a->order < b->order; });
  std::vector<Listing> all;
  for (const DirectoryModel* d : directories) {
    size_t kept = d->synced;
    size_t later = d->changes.size() - d->synced;
    if (seed != 0 && later > 0) kept += size_t(next_random(&random) % (later + 1));
    all.push_back({d, names_after(*d, d->changes.size()), names_after(*d, kept)});
  }
  auto in = [](const DirectoryModel* d, const std::wstring& name) {
    std::wstring path = d->path;
    if (path.back() != L'\\') path += L'\\';
    return path + name;
  };
  for (const Listing& l : all) {
    for (const auto& [name, entry] : l.now) {
      auto after = l.after.find(name);
      if (after != l.after.end() && after->second.index == entry.index) continue;
      if (!DeleteFileW(in(l.directory, entry.spelled).c_str())) model_failed("cannot delete", in(l.directory, entry.spelled));
    }
  }
  for (const Listing& l : all) {
    for (const auto& [name, entry] : l.after) {
      auto now = l.now.find(name);
      if (now != l.now.end() && now->second.index == entry.index) continue;
      if (!CreateHardLinkW(in(l.directory, entry.spelled).c_str(), stash_path(entry.index).c_str(), nullptr))
        model_failed("cannot give back", in(l.directory, entry.spelled));
    }
  }
  std::vector<std::pair<int, Index>> files;
  for (const auto& [index, file] : recorder->files) files.push_back({file.order, index});
  std::sort(files.begin(), files.end());
  for (const auto& [order, index] : files) {
    const FileModel& file = recorder->files.at(index);
    std::string now = file.before, after = file.before;
    for (size_t i = 0; i < file.changes.size(); ++i) {
      apply(&now, file.changes[i]);
      if (i < file.synced || (seed != 0 && (next_random(&random) & 1))) apply(&after, file.changes[i]);
    }
    if (now == after) continue;
    HANDLE handle = CreateFileW(stash_path(index).c_str(), GENERIC_WRITE, winhost::kShareAll, nullptr,
                                TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    if (handle == INVALID_HANDLE_VALUE ||
        (!after.empty() && (!WriteFile(handle, after.data(), DWORD(after.size()), &done, nullptr) ||
                            done != after.size())))
      model_failed("cannot write", stash_path(index));
    CloseHandle(handle);
  }
  for (const auto& [index, stashed] : recorder->stashed)
    if (stashed) DeleteFileW(stash_path(index).c_str());
  std::_Exit(kFaultExitCode);
}
