// The release 1.20 lookup: NUMBER.MDX and SYSMSG.DAT from arbitrary bytes.
// Input: two bytes for the area number (any 16-bit value), two bytes for the
// length of the index, the index, and the rest is SYSMSG.DAT.
#include <cstdint>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::reset_program();
  fuzz::clear_scratch();
  int16_t area = int16_t(in.word());
  std::string index = in.bytes(in.word());
  std::string sysmsg = in.rest();
  fuzz::write_scratch("NUMBER.MDX", index.data(), index.size());
  fuzz::write_scratch("SYSMSG.DAT", sysmsg.data(), sysmsg.size());
  fuzz::settings().release_120 = true;
  Output said;
  read_area_record(said, fuzz::settings(), area, fuzz::scratch().c_str());
  return 0;
}
