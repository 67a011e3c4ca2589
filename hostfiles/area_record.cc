// The area record of releases before 1.20: one SYSTEMxx.DAT per area in the
// system directory, xx the area number in hexadecimal.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/bytes.h"
#include "platform/platform.h"

namespace {

// SystemRecord, 512 bytes: attribute word at 4, the message directory as a
// zero-terminated text from 386 to the end of the record.
constexpr long kSystemRecordSize = 512;
constexpr int kAttributeOffset = 4;
constexpr int kDirectoryOffset = 386;
constexpr uint16_t kAttributeEchomail = 0x0020;

}  // namespace

int read_area_record(Output& output, RunSettings& settings, int16_t area_number, const char* system_path) {
  if (settings.release_120) return read_sysmsg_area(output, settings, area_number, system_path);

  // The number is a 16-bit word, so area -1 is SYSTEMFFFF.DAT.
  char path[kPathChars + 32];
  std::snprintf(path, sizeof path, "%sSYSTEM%02X.DAT", system_path, unsigned(uint16_t(area_number)));
  int handle = open_linked_file(path, OpenMode::read);
  if (handle < 0) {
    output.out("Couldn't open %s!!\n", path);
    output.hint("-O names the Ilex system directory; -2 reads the SYSMSG.DAT of Ilex 1.20\n");
    return -1;
  }
  uint8_t record[kSystemRecordSize];
  long got = read_file(handle, record, kSystemRecordSize);
  close_file(handle);
  if (got != kSystemRecordSize) {
    output.out("Error reading %s!!\n", path);
    return -1;
  }

  const uint8_t* directory = record + kDirectoryOffset;
  const void* end = std::memchr(directory, 0, size_t(kSystemRecordSize - kDirectoryOffset));
  size_t length = end ? size_t(static_cast<const uint8_t*>(end) - directory) : 0;
  if (!end || length > size_t(kPathChars)) {
    output.out("Bad directory in %s!!\n", path);
    return -1;
  }
  std::memcpy(settings.message_path, directory, length + 1);
  if (get_u16(record + kAttributeOffset) & kAttributeEchomail) settings.params.option_flags |= kFlagEchomail;
  return 1;
}
