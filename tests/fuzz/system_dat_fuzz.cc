// The area record of the older releases, SYSTEMxx.DAT, from arbitrary bytes.
// Input: one byte for the area number (0 to 255), the rest is the file.
#include <cstdint>
#include <cstdio>

#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::reset_program();
  fuzz::clear_scratch();
  int16_t area = in.byte();
  std::string record = in.rest();
  char name[32];
  std::snprintf(name, sizeof name, "SYSTEM%02X.DAT", unsigned(area));
  fuzz::write_scratch(name, record.data(), record.size());
  Output said;
  read_area_record(said, fuzz::settings(), area, fuzz::scratch().c_str());
  return 0;
}
