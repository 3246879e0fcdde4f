/*
 * Decodes one UTF-8 sequence at a time, appends it as one or two UTF-16 units and advances by the
 * decoded length. A zero length ends the conversion, so no partial result is returned.
 */
#include "tools/host-support/Utf16.h"

#include <cstdint>

namespace hostsupport {
namespace {

// The code point that starts at Text[At] and its length in bytes, or Length 0 when the
// sequence there is malformed.
struct Decoded {
  uint32_t Code = 0;
  size_t Length = 0;
};

Decoded DecodeOne(std::string_view Text, size_t At) {
  unsigned char Lead = static_cast<unsigned char>(Text[At]);
  if (Lead < 0x80) return {Lead, 1};
  size_t Length = (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
  if (Length == 0 || At + Length > Text.size()) return {};
  // Keeps the lead byte's payload bits: at length 3 the mask is 0x0F, so E2 82 AC gives 0x2, then
  // 0x82, then 0x20AC.
  uint32_t Code = Lead & (0x7F >> Length);
  for (size_t More = 1; More < Length; More++) {
    unsigned char Next = static_cast<unsigned char>(Text[At + More]);
    if ((Next & 0xC0) != 0x80) return {};
    Code = Code << 6 | (Next & 0x3F);
  }
  // Indexed by length: the smallest code that needs that many bytes, so C0 80, which decodes to 0,
  // is rejected.
  static const uint32_t kShortestFrom[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Code < kShortestFrom[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return {};
  return {Code, Length};
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view Text, size_t *BadOffset) {
  std::u16string Out;
  for (size_t At = 0; At < Text.size();) {
    Decoded One = DecodeOne(Text, At);
    if (One.Length == 0) {
      if (BadOffset != nullptr) *BadOffset = At;
      return std::nullopt;
    }
    if (One.Code >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00.
      Out += static_cast<char16_t>(0xD800 + ((One.Code - 0x10000) >> 10));
      Out += static_cast<char16_t>(0xDC00 + ((One.Code - 0x10000) & 0x3FF));
    } else {
      Out += static_cast<char16_t>(One.Code);
    }
    At += One.Length;
  }
  return Out;
}

std::string MalformedUtf8Message(size_t BadOffset) { return "malformed UTF-8 at byte " + std::to_string(BadOffset); }

}  // namespace hostsupport
