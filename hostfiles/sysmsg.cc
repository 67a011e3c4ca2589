// The release 1.20 area lookup: NUMBER.MDX gives an area's offset in
// SYSMSG.DAT, whose record holds the area's directory and attributes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cbt/cbt.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/ascii.h"
#include "platform/bytes.h"
#include "platform/platform.h"

// SysmsgRecord: a fixed part of 142 bytes, then the directory text of the
// length byte at 118, with no terminating zero. The attribute word at 94
// marks an echomail area with 0x0020.
constexpr int kSysmsgFixedSize = 142;
constexpr int kSysmsgAttributes = 94;
constexpr int kSysmsgDirectoryLength = 118;
constexpr uint16_t kSysmsgEchomail = 0x0020;

// Room for a system path (kPathChars + 1 characters) and a file name.
constexpr int kFilePathSize = kPathChars + 2 + 16;

int read_sysmsg_area(Output& output, RunSettings& settings, int16_t area_number, const char* system_path) {
  int32_t offset = find_sysmsg_offset(output, area_number, system_path);
  if (offset < 0) return -1;
  char path[kFilePathSize];
  std::snprintf(path, sizeof path, "%sSYSMSG.DAT", system_path);
  int handle = open_linked_file(path, OpenMode::read);
  if (handle < 0) {
    output.out("\nFailed to open %s\n", path);
    return -1;
  }
  uint8_t fixed[kSysmsgFixedSize];
  if (seek_file(handle, offset, SeekFrom::start) != offset ||
      read_file(handle, fixed, kSysmsgFixedSize) != kSysmsgFixedSize) {
    close_file(handle);
    output.out("Error reading %s!!\n", path);
    return -1;
  }
  int length = fixed[kSysmsgDirectoryLength];
  if (length == 0 || length > kPathChars) {
    close_file(handle);
    output.out("Bad directory in %s!!\n", path);
    return -1;
  }
  char* directory = read_counted_string(length, handle);
  close_file(handle);
  if (!directory) {
    output.out("Error reading %s!!\n", path);
    return -1;
  }
  // A file that ends inside the text leaves zeros; the path ends at the
  // first of them.
  if (directory[0] == '\0') {
    std::free(directory);
    output.out("Bad directory in %s!!\n", path);
    return -1;
  }
  std::strncpy(settings.message_path, directory, kPathChars);
  settings.message_path[kPathChars] = '\0';
  std::free(directory);
  if (get_u16(fixed + kSysmsgAttributes) & kSysmsgEchomail) settings.params.option_flags |= kFlagEchomail;
  return 1;
}

void report_tree_failure(Output& output) {
  char text[256];
  cbreporttext(text, int(sizeof text));
  output.put(text);
}

TreeHandle* open_area_index(Output& output, const char* system_path) {
  if (cbinit(0, 0) != 1) {
    report_tree_failure(output);
    return nullptr;
  }
  char path[kFilePathSize];
  std::snprintf(path, sizeof path, "%sNUMBER.MDX", system_path);
  TreeHandle* tree = cbopen(path, compare_area_keys);
  if (!tree) {
    report_tree_failure(output);
    cbexit();
  }
  return tree;
}

int32_t find_sysmsg_offset(Output& output, int16_t area_number, const char* system_path) {
  TreeHandle* tree = open_area_index(output, system_path);
  if (!tree) return -1;
  // Five digits for every area a system can have; the search uses the whole
  // text, so a negative number below -9999 ("-25536") is not cut to a
  // prefix that other keys share.
  char key[16];
  int key_length = std::snprintf(key, sizeof key, "%05d", area_number);
  int32_t item = -1;
  int32_t offset = -1;
  if (cbfind(tree, reinterpret_cast<const uint8_t*>(key), int16_t(key_length), &item) == 2) offset = item;
  cbclose(tree);
  cbexit();
  return offset;
}

char* read_counted_string(int length, int handle) {
  int count = length & 0xFF;
  if (count == 0) return nullptr;
  char* text = static_cast<char*>(std::calloc(size_t(count) + 1, 1));
  if (!text) return nullptr;
  // Whatever the file does not supply stays zero. A read that gives less
  // than the file holds failed part way: a cut directory could name another
  // area, so there is no text then.
  long position = seek_file(handle, 0, SeekFrom::current);
  long size = file_length(handle);
  long held = position < 0 || size < position ? 0 : size - position;
  long moved = read_file(handle, text, count);
  if (moved < (held < count ? held : count)) {
    std::free(text);
    return nullptr;
  }
  return text;
}

int compare_area_keys(const uint8_t* key_a, int16_t length_a, const uint8_t* key_b, int16_t length_b) {
  return cbcomparekeys(key_a, length_a, key_b, length_b, true);
}
