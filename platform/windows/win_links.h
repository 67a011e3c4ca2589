// Inside the Windows host only: the symbolic links and junctions on the way
// to one of the system's own files, each checked for its owner before it is
// followed.
#pragma once

#include <string>

namespace winhost {

// More links than this on one walk, a loop among them, is refused (ELOOP).
constexpr int kMostLinks = 40;

// The Windows path that the DOS path `path` leads to: each component looked
// at in turn, and a symbolic link or junction on the way (a directory's or
// the file's own) opened itself, its owner taken from that handle and its
// target read through it; followed only when the owner is the process's
// user, the Administrators group or SYSTEM. 0, or -1 with errno: ELOOP for a
// refused link (refused_link_of names it), a loop or more than kMostLinks
// links. With `may_be_missing` a last component that is not there is no
// failure. `through_link`, when given, says whether a link was followed at
// the last component.
int follow_links(const char* path, std::wstring* out, bool may_be_missing, bool* through_link = nullptr);

}  // namespace winhost
