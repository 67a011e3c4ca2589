// Links on a Windows host (symbolic links and junctions, both reparse
// points), walked one component at a time and each checked for its owner
// through the handle its target is read through (see win_links.h).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win_host.h"
#include "platform/windows/win_links.h"

namespace {

// The latest refusal of this thread, for the reason the run gives.
struct Refusal {
  std::string walked;  // the program's name of the file walked to
  std::string link;    // empty for none
  unsigned owner = 0;
  std::string owner_name;
};
thread_local Refusal refusal;

// The layout of the reparse data of a symbolic link or a junction.
struct ReparseData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};
constexpr DWORD kRelativeLink = 1;  // SYMLINK_FLAG_RELATIVE
constexpr size_t kReparseBytes = 16 * 1024;

bool owner_may_be_followed(PSID owner) {
  if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid)) return true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<BYTE> user(256);
  DWORD size = 0;
  bool own = GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &size) &&
             EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  CloseHandle(token);
  return own;
}

void note_refusal(const std::wstring& link, PSID owner) {
  winhost::narrow(link.c_str(), &refusal.link);
  DWORD count = *GetSidSubAuthorityCount(owner);
  refusal.owner = count > 0 ? unsigned(*GetSidSubAuthority(owner, count - 1)) : 0;
  refusal.owner_name.clear();
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, owner, name, &name_size, domain, &domain_size, &use)) {
    winhost::narrow(name, &refusal.owner_name);
  } else {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(owner, &text)) {
      winhost::narrow(text, &refusal.owner_name);
      LocalFree(text);
    }
  }
}

// The root of a Windows path ("X:\", "X:", "\\server\share\", "\") and the
// components after it.
size_t root_of(const std::wstring& path) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    size_t at = path.find(L'\\', 2);
    if (at != std::wstring::npos) at = path.find(L'\\', at + 1);
    return at == std::wstring::npos ? path.size() : at + 1;
  }
  size_t n = 0;
  if (path.size() >= 2 && path[1] == L':') n = 2;
  if (n < path.size() && path[n] == L'\\') ++n;
  return n;
}

void push_components(std::vector<std::wstring>* pending, const std::wstring& path, size_t from) {
  std::vector<std::wstring> pieces;
  for (size_t at = from; at < path.size();) {
    size_t end = path.find_first_of(L"\\/", at);
    if (end == std::wstring::npos) end = path.size();
    if (end > at && path.compare(at, end - at, L".") != 0) pieces.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) pending->push_back(*it);
}

void append_component(std::wstring* path, size_t root, const std::wstring& name) {
  if (name == L"..") {
    const size_t slash = path->size() > root ? path->find_last_of(L'\\') : std::wstring::npos;
    const size_t begin = (slash == std::wstring::npos || slash < root) ? root : slash + 1;
    if (path->size() > root && path->compare(begin, std::wstring::npos, L"..") != 0) {
      path->erase(begin > root ? begin - 1 : root);
      return;
    }
  }
  if (path->size() > root && path->back() != L'\\') *path += L'\\';
  *path += name;
}

// The target of the reparse point open as `handle`: 1 and the target for a
// symbolic link or junction, 0 for any other kind, -1 with errno.
int link_target(HANDLE handle, std::wstring* target, bool* relative) {
  std::vector<BYTE> buffer(kReparseBytes);
  DWORD got = 0;
  if (winhost::call(HostCall::lstat, [&] {
        return DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), DWORD(buffer.size()), &got,
                               nullptr);
      }) != 0)
    return -1;
  ReparseData data;
  std::memcpy(&data, buffer.data(), sizeof data);
  size_t names;
  if (data.tag == IO_REPARSE_TAG_SYMLINK) {
    DWORD flags;
    std::memcpy(&flags, buffer.data() + sizeof data, sizeof flags);
    *relative = (flags & kRelativeLink) != 0;
    names = sizeof data + sizeof flags;
  } else if (data.tag == IO_REPARSE_TAG_MOUNT_POINT) {
    *relative = false;
    names = sizeof data;
  } else {
    return 0;
  }
  const bool printed = data.print_length > 0;
  const size_t offset = names + (printed ? data.print_offset : data.substitute_offset);
  const size_t length = printed ? data.print_length : data.substitute_length;
  if (offset + length > got) {
    errno = EINVAL;
    return -1;
  }
  target->assign(reinterpret_cast<const wchar_t*>(buffer.data() + offset), length / sizeof(wchar_t));
  if (target->compare(0, 4, L"\\??\\") == 0) target->erase(0, 4);
  return 1;
}

// The entry `path` looked at as a link: 1 and its target when it is one
// that may be followed, 0 when it is no link, -1 with errno.
int look_at_link(const std::wstring& path, std::wstring* target, bool* relative) {
  HANDLE handle = winhost::create_file(HostCall::lstat, path, READ_CONTROL | FILE_READ_ATTRIBUTES, winhost::kShareAll,
                                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  int result = link_target(handle, target, relative);
  if (result == 1) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
      errno = winhost::errno_of(error);
      result = -1;
    } else if (!owner_may_be_followed(owner)) {
      note_refusal(path, owner);
      errno = ELOOP;
      result = -1;
    }
    if (descriptor) LocalFree(descriptor);
  }
  winhost::close_handle(handle);
  return result;
}

}  // namespace

namespace winhost {

namespace {

// Where each system file was found the first time this thread walked to
// it: the same file for the rest of the run, while it is there and no link
// has been put at its name.
struct WalkedFile {
  std::wstring path;
  bool through_link;
};
thread_local std::map<std::string, WalkedFile> walked_files;

int walk_afresh(const char* path, std::wstring* out, bool may_be_missing, bool* through_link);

}  // namespace

int follow_links(const char* path, std::wstring* out, bool may_be_missing, bool* through_link) {
  refusal.walked = path ? path : "";
  refusal.link.clear();
  auto kept = path ? walked_files.find(path) : walked_files.end();
  if (kept != walked_files.end()) {
    const DWORD attributes = attributes_of(kept->second.path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      *out = kept->second.path;
      if (through_link) *through_link = kept->second.through_link;
      return 0;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES && !not_there(errno)) return -1;
    walked_files.erase(kept);
  }
  bool at_last = false;
  if (walk_afresh(path, out, may_be_missing, &at_last) != 0) return -1;
  if (through_link) *through_link = at_last;
  const DWORD attributes = attributes_of(*out);
  if (attributes != INVALID_FILE_ATTRIBUTES) walked_files[path] = {*out, at_last};
  return 0;
}

namespace {

int walk_afresh(const char* path, std::wstring* out, bool may_be_missing, bool* through_link) {
  std::wstring given;
  if (windows_path(path, &given) != 0) return -1;
  size_t root = root_of(given);
  std::wstring reached = given.substr(0, root);
  std::vector<std::wstring> pending;
  push_components(&pending, given, root);
  int links = 0;
  bool at_last = false;  // a link followed at the last component
  while (!pending.empty()) {
    const std::wstring name = pending.back();
    pending.pop_back();
    const bool last = pending.empty();
    std::wstring next = reached;
    append_component(&next, root, name);
    if (name == L"..") {
      reached = next;
      continue;
    }
    DWORD attributes = attributes_of(next);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (last && may_be_missing && not_there(errno)) {
        reached = next;
        break;
      }
      return -1;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      std::wstring target;
      bool relative = false;
      int got = look_at_link(next, &target, &relative);
      if (got < 0) return -1;
      if (got == 1) {
        if (++links > kMostLinks) {
          errno = ELOOP;
          return -1;
        }
        size_t target_root = relative ? 0 : root_of(target);
        if (!relative) {
          reached = target.substr(0, target_root);
          root = target_root;
        }
        push_components(&pending, target, target_root);
        at_last = at_last || last;
        if (last && pending.empty()) {
          errno = ENOENT;
          return -1;
        }
        continue;
      }
    }
    reached = next;
  }
  *out = reached;
  *through_link = at_last;
  return 0;
}

}  // namespace

}  // namespace winhost

bool refused_link_of(const char* path, RefusedLink* out) {
  if (!path || refusal.link.empty() || refusal.walked != path) return false;
  std::snprintf(out->link, sizeof out->link, "%s", refusal.link.c_str());
  out->owner = refusal.owner;
  std::snprintf(out->owner_name, sizeof out->owner_name, "%s", refusal.owner_name.c_str());
  return true;
}

int linked_file_path(const char* path, char* out, int capacity, bool* through_link) {
  std::wstring found;
  if (capacity <= 0 || winhost::follow_links(path, &found, true, through_link) != 0) return -1;
  std::string narrow;
  if (!winhost::narrow(found.c_str(), &narrow)) return -1;
  if (narrow.size() >= size_t(capacity)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(out, narrow.c_str());
  return 0;
}
