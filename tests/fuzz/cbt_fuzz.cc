// The B-tree lookup on arbitrary index bytes. Input: one byte whose low five
// bits give the length of the search key and whose bit 5 picks the area
// comparator over the default one, then buffers and buffer size for cbinit,
// the key, and the rest is the index file. The key is looked up, then two
// more keys at the ends of the key order, so that the buffer pool also
// reuses and evicts blocks; the tree is then closed, which rewrites block 0.
#include <cstdint>
#include <cstring>

#include "cbt/cbt.h"
#include "hostfiles/hostfiles.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::reset_program();
  fuzz::clear_scratch();
  uint8_t choice = in.byte();
  int16_t buffers = int16_t(in.byte() & 7);          // 0 (default) or small pools
  int16_t buffer_size = int16_t((in.byte() & 3) << 8);  // 0 (512), 256, 512, 768
  std::string key = in.bytes(choice & 31);
  std::string index = in.rest();
  fuzz::write_scratch("NUMBER.MDX", index.data(), index.size());

  if (cbinit(buffers, buffer_size) != 1) {
    cbreport();
    return 0;
  }
  std::string path = fuzz::scratch() + "NUMBER.MDX";
  TreeHandle* tree = cbopen(path.c_str(), (choice & 32) ? compare_area_keys : nullptr);
  if (!tree) {
    cbreport();
    cbexit();
    return 0;
  }
  const uint8_t low[1] = {0};
  const uint8_t high[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const struct {
    const uint8_t* bytes;
    int16_t length;
  } keys[] = {{reinterpret_cast<const uint8_t*>(key.data()), int16_t(key.size())}, {low, 1}, {high, 5}};
  for (const auto& k : keys) {
    int32_t item = 0;
    if (cbfind(tree, k.bytes, k.length, &item) == -1) cbreport();
  }
  // A second tree on the same file shares its control record.
  TreeHandle* again = cbopen(path.c_str(), nullptr);
  if (again) {
    int32_t item = 0;
    cbfind(again, reinterpret_cast<const uint8_t*>(key.data()), int16_t(key.size()), &item);
    cbclose(again);
  }
  if (cbclose(tree) != 1) cbreport();
  cbexit();
  return 0;
}
