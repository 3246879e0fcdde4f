#include "tools/configdb-image/ImageDescription.h"

#include <cstdio>

#include "tools/host-support/GuidText.h"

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
    if (IsSpace && Char == '.')
      return "the space name has a '.', which would split its tokens' names \"Space.Token\" there";
  }
  return "";
}

std::optional<Guid> ParseGuid(const std::string &Text) { return hostsupport::ParseRegistryGuid<Guid>(Text); }

std::string FormatGuid(const Guid &Value) { return hostsupport::FormatRegistryGuid(Value); }

// Writes the three integers low byte first on any host, so Data1 0x12345678 becomes 78 56 34 12;
// Data4 is already bytes and keeps its order.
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
