// The control record in block 0 of an index file: read with its parity
// check when a file is first opened, written back on every flush.
#include <cstdint>

#include "cbt/cbint.h"
#include "platform/bytes.h"

uint16_t cbparity(const uint8_t* words, int count) {
  uint16_t parity = 0;
  for (int i = 0; i < count; ++i) parity ^= get_u16(words + 2 * i);
  return parity;
}

int cbreadctl(ControlRecord* control) {
  if (!cbcontrolopen(control)) return cbfail(kErrControl, kCtxReadControl);
  uint8_t* block = lruget(control->file, 0);
  if (!block) return cbfail(kErrGetBlock, kCtxReadControl);
  if (cbparity(block, kParityOffset / 2) != get_u16(block + kParityOffset)) {
    lrurelease(control->file, block);
    return cbfail(kErrParity, kCtxReadControl);
  }
  control->block_size = get_i16(block);
  control->root = get_i32(block + 2);
  for (int i = 0; i < 4; ++i) control->further[i] = get_i32(block + 6 + 4 * i);
  control->further_half = get_i16(block + 22);
  if (lrurelease(control->file, block) != 1) return cbfail(kErrReleaseBlock, kCtxReadControl);
  return 1;
}

// Only bytes 0 to 25 change, and to what they were when read, so an
// unchanged file gets block 0 back byte for byte.
int cbwritectl(ControlRecord* control) {
  if (!cbcontrolopen(control)) return cbfail(kErrControl, kCtxWriteControl);
  uint8_t* block = lruget(control->file, 0);
  if (!block) return cbfail(kErrGetBlock, kCtxWriteControl);
  put_i16(block, control->block_size);
  put_i32(block + 2, control->root);
  for (int i = 0; i < 4; ++i) put_i32(block + 6 + 4 * i, control->further[i]);
  put_i16(block + 22, control->further_half);
  put_i16(block + kParityOffset, cbparity(block, kParityOffset / 2));
  if (lruput(control->file, block, 1) != 1) return cbfail(kErrPutBlock, kCtxWriteControl);
  return 1;
}
