#include "tools/configdb-image/ImageDescription.h"

#include <cstdio>

namespace configdb_image {

std::string NameFault(const std::string &Name, bool IsSpace) {
  const char *What = IsSpace ? "the space name" : "the token name";
  if (Name.empty()) return std::string(What) + " is empty";
  for (unsigned char Char : Name) {
    if (Char <= ' ' || Char >= 0x7F) {
      char Text[96];
      snprintf(Text, sizeof(Text), "%s has the character 0x%02X; names are printable ASCII without white space", What,
               Char);
      return Text;
    }
    if (IsSpace && Char == '.') return "the space name has a '.', which would split its tokens' names \"Space.Token\" there";
  }
  return "";
}

std::optional<Guid> ParseGuid(const std::string &Text) {
  static const int Groups[] = {8, 4, 4, 4, 12};
  if (Text.size() != 36) {
    return std::nullopt;
  }
  std::string Hex;
  size_t At = 0;
  for (int Group = 0; Group < 5; Group++) {
    for (int Digit = 0; Digit < Groups[Group]; Digit++, At++) {
      if (!isxdigit((unsigned char)Text[At])) {
        return std::nullopt;
      }
      Hex += Text[At];
    }
    if (Group < 4 && Text[At++] != '-') {
      return std::nullopt;
    }
  }
  auto Field = [&](size_t Start, size_t Length) { return std::stoull(Hex.substr(Start, Length), nullptr, 16); };
  Guid Value;
  Value.Data1 = (uint32_t)Field(0, 8);
  Value.Data2 = (uint16_t)Field(8, 4);
  Value.Data3 = (uint16_t)Field(12, 4);
  for (int Index = 0; Index < 8; Index++) {
    Value.Data4[Index] = (uint8_t)Field(16 + 2 * Index, 2);
  }
  return Value;
}

std::string FormatGuid(const Guid &Value) {
  char Text[40];
  snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Value.Data1, Value.Data2,
           Value.Data3, Value.Data4[0], Value.Data4[1], Value.Data4[2], Value.Data4[3], Value.Data4[4],
           Value.Data4[5], Value.Data4[6], Value.Data4[7]);
  return Text;
}

Bytes GuidBytes(const Guid &Value) {
  Bytes Out;
  for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back((uint8_t)(Value.Data1 >> Shift));
  for (int Shift = 0; Shift < 16; Shift += 8) Out.push_back((uint8_t)(Value.Data2 >> Shift));
  for (int Shift = 0; Shift < 16; Shift += 8) Out.push_back((uint8_t)(Value.Data3 >> Shift));
  Out.insert(Out.end(), Value.Data4, Value.Data4 + 8);
  return Out;
}

const char *PhaseName(Phase Value) { return Value == Phase::Pei ? "pei" : "dxe"; }

const char *KindName(StorageKind Value) {
  static const char *const Names[] = {"data", "string", "vpd", "hii", "hii-string"};
  return Names[(int)Value];
}

const char *TypeName(ValueType Value) {
  static const char *const Names[] = {"uint8", "uint16", "uint32", "uint64", "bool", "pointer"};
  return Names[(int)Value];
}

unsigned TypeWidth(ValueType Value) {
  static const unsigned Widths[] = {1, 2, 4, 8, 1, 0};
  return Widths[(int)Value];
}

}  // namespace configdb_image
