// What the database tests and the image tool's tests both describe and inspect: the two
// token spaces their descriptions put tokens in, and little-endian fields of built images.
#pragma once

#include <cstdint>
#include <cstring>

#include "tools/configdb-image/ImageDescription.h"

namespace testdb {

using configdb_image::Bytes;

// Token spaces gA and gB, as description text that tokens may follow.
inline const char *const Spaces = R"(
[[spaces]]
name = "gA"
guid = "11111111-2222-3333-4444-555555555555"
[[spaces]]
name = "gB"
guid = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"
)";

inline uint32_t Get32(const Bytes &Image, size_t Offset) {
  uint32_t Value;
  memcpy(&Value, &Image[Offset], 4);
  return Value;
}
inline uint64_t Get64(const Bytes &Image, size_t Offset) {
  uint64_t Value;
  memcpy(&Value, &Image[Offset], 8);
  return Value;
}
inline void Put32(Bytes &Image, size_t Offset, uint32_t Value) { memcpy(&Image[Offset], &Value, 4); }
inline void Put16(Bytes &Image, size_t Offset, uint16_t Value) { memcpy(&Image[Offset], &Value, 2); }
inline void Put64(Bytes &Image, size_t Offset, uint64_t Value) { memcpy(&Image[Offset], &Value, 8); }

}  // namespace testdb
