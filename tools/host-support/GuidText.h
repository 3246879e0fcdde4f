// GUID text in registry format, "8-4-4-4-12" hexadecimal digits, for every host structure
// that holds a GUID as Data1, Data2, Data3 and Data4[8].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hostsupport {

struct GuidFields {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};

// Either case of hexadecimal digit; nullopt unless Text is exactly one GUID.
std::optional<GuidFields> ParseGuidFields(std::string_view Text);
// Upper case: "08EA47C4-4FD7-4B0B-B175-EF5FA6A4407A".
std::string FormatGuidFields(const GuidFields &Fields);

template <typename GuidType>
std::optional<GuidType> ParseRegistryGuid(std::string_view Text) {
  std::optional<GuidFields> Fields = ParseGuidFields(Text);
  if (!Fields) return std::nullopt;
  GuidType Guid{};
  Guid.Data1 = Fields->Data1;
  Guid.Data2 = Fields->Data2;
  Guid.Data3 = Fields->Data3;
  for (size_t Index = 0; Index < 8; Index++) Guid.Data4[Index] = Fields->Data4[Index];
  return Guid;
}

template <typename GuidType>
std::string FormatRegistryGuid(const GuidType &Guid) {
  GuidFields Fields;
  Fields.Data1 = Guid.Data1;
  Fields.Data2 = Guid.Data2;
  Fields.Data3 = Guid.Data3;
  for (size_t Index = 0; Index < 8; Index++) Fields.Data4[Index] = Guid.Data4[Index];
  return FormatGuidFields(Fields);
}

}  // namespace hostsupport
