// Little-endian fields out of and into byte buffers. Stored records are
// decoded through these, never by casting a struct over the bytes.
#pragma once

#include <cstdint>

inline int16_t get_i16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline int32_t get_i32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
inline void put_i16(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(unsigned(v) >> 8);
}
inline void put_i32(uint8_t* p, int32_t v) {
  uint32_t u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}
inline uint32_t get_u32(const uint8_t* p) { return uint32_t(get_i32(p)); }
inline void put_u32(uint8_t* p, uint32_t v) { put_i32(p, int32_t(v)); }
inline uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }
inline void put_u64(uint8_t* p, uint64_t v) {
  put_u32(p, uint32_t(v));
  put_u32(p + 4, uint32_t(v >> 32));
}
