// The host calls of keeping a copy of a file before it goes (--archive): a
// directory made, a second name for a file, the room on a file system.
// DOS paths in, as everywhere in the layer; 0, or -1 with errno.
#pragma once

#include <cstdint>

// Makes the directory `path`, whose parent must exist, with mode 0750 (less
// the process's umask): 0, or -1 with errno, EEXIST when an entry of that
// name exists in any letter case.
int make_directory(const char* path);

// Gives the file at `from` the second name `to`, in a directory on the same
// file system, never replacing: EEXIST when `to` exists in any letter case,
// EXDEV when the two are on different file systems.
int link_file(const char* from, const char* to);

// The file system that holds the directory `path`: its device (as
// FileIdentity::device gives it for the files on it) and the bytes that
// this process may still write to it; `block` is the unit a file's room is
// counted in.
struct FileSystemSpace {
  uint64_t device = 0;
  uint64_t available = 0;
  uint64_t block = 4096;
};
int file_system_space(const char* path, FileSystemSpace* space);
