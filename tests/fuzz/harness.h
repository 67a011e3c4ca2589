// What every fuzz target shares: a scratch directory of its own process, the
// settings of the run under way, and a reader that cuts the fuzzer's bytes
// into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/kelpie.h"

// The entry point libFuzzer calls; the replay driver calls it too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The scratch directory of this process, made on first use and removed at
// exit: a short host path ending in "/", so that it fits the program's path
// fields with room for a file name. Emptied by clear_scratch().
const std::string& scratch();
void clear_scratch();
// Writes `size` bytes to scratch()/name.
void write_scratch(const std::string& name, const void* bytes, size_t size);

// Standard output goes to /dev/null unless KELPIE_FUZZ_OUTPUT is set.
void quiet_stdout();

// Every input starts again from the settings of a fresh run.
void reset_program();
// The settings of the run under way, as the run control would hold them.
RunSettings& settings();

// Takes bytes from the front of the input; past its end every read gives
// zeros or nothing.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint16_t word() {
    uint16_t low = byte();
    return uint16_t(low | byte() << 8);
  }
  // Up to `count` bytes.
  std::string bytes(size_t count) {
    size_t n = count < size_ - position_ ? count : size_ - position_;
    std::string out(reinterpret_cast<const char*>(data_ + position_), n);
    position_ += n;
    return out;
  }
  std::string rest() { return bytes(size_ - position_); }
  bool empty() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace fuzz
