/*
 * Converts between GUID text and its four fields. Parsing first checks the layout and collects 32
 * hexadecimal digits, then assembles the fields from them. Digits are taken in written order, so
 * no byte order of a stored GUID is involved.
 */
#include "tools/host-support/GuidText.h"

#include <cstdio>

namespace hostsupport {

std::optional<GuidFields> ParseGuidFields(std::string_view Text) {
  static const size_t kGroupDigits[] = {8, 4, 4, 4, 12};
  // 32 digits and 4 hyphens. With the length fixed, the reads through At below cannot run past the
  // end.
  if (Text.size() != 36) return std::nullopt;
  uint8_t Nibbles[32];
  size_t Count = 0, At = 0;
  for (size_t Group = 0; Group < 5; Group++) {
    if (Group > 0 && Text[At++] != '-') return std::nullopt;
    for (size_t Digit = 0; Digit < kGroupDigits[Group]; Digit++) {
      char C = Text[At++];
      if (C >= '0' && C <= '9') {
        // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61).
        Nibbles[Count++] = C - '0';
      } else if ((C | 0x20) >= 'a' && (C | 0x20) <= 'f') {
        Nibbles[Count++] = (C | 0x20) - 'a' + 10;
      } else {
        return std::nullopt;
      }
    }
  }
  auto Field = [&](size_t First, size_t Digits) {
    uint64_t Value = 0;
    for (size_t Index = First; Index < First + Digits; Index++) Value = Value << 4 | Nibbles[Index];
    return Value;
  };
  GuidFields Fields;
  Fields.Data1 = static_cast<uint32_t>(Field(0, 8));
  Fields.Data2 = static_cast<uint16_t>(Field(8, 4));
  Fields.Data3 = static_cast<uint16_t>(Field(12, 4));
  // Two digits a byte from digit 16 on: Data4[0] takes digits 16 and 17, Data4[7] takes 30 and 31.
  for (size_t Index = 0; Index < 8; Index++) Fields.Data4[Index] = static_cast<uint8_t>(Field(16 + 2 * Index, 2));
  return Fields;
}

std::string FormatGuidFields(const GuidFields &Fields) {
  // The text takes 36 characters and a terminator.
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Fields.Data1, Fields.Data2,
                Fields.Data3, Fields.Data4[0], Fields.Data4[1], Fields.Data4[2], Fields.Data4[3], Fields.Data4[4],
                Fields.Data4[5], Fields.Data4[6], Fields.Data4[7]);
  return Text;
}

}  // namespace hostsupport
