// The description of a pair of database images, as the builder reads it from a TOML
// file and as tests and benchmarks construct it in code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace configdb_image {

using Bytes = std::vector<uint8_t>;

struct Guid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const Guid &) const = default;
};

// "8-4-4-4-12" registry format; nullopt when Text is not one.
std::optional<Guid> ParseGuid(const std::string &Text);
std::string FormatGuid(const Guid &Value);
// The 16 bytes of the GUID in its stored layout.
Bytes GuidBytes(const Guid &Value);

enum class Phase { Pei, Dxe };
enum class StorageKind { Data, String, Vpd, Hii, HiiString };
enum class ValueType { Uint8, Uint16, Uint32, Uint64, Boolean, Pointer };

const char *PhaseName(Phase Value);       // "pei", "dxe"
const char *KindName(StorageKind Value);  // "data", "string", "vpd", "hii", "hii-string"
const char *TypeName(ValueType Value);    // "uint8", ..., "bool", "pointer"
// Bytes of a scalar type (1, 2, 4, 8, 1), 0 for a pointer.
unsigned TypeWidth(ValueType Value);

struct TokenSpace {
  std::string Name;
  Guid SpaceGuid;
};

struct HiiBinding {
  std::u16string VariableName;
  Guid VendorGuid;
  uint16_t Offset = 0;
  uint32_t Attributes = 0;  // 0: the driver uses the existing variable's, or 7
  bool Lock = false;
};

struct Token {
  std::string Name;
  size_t Space = 0;  // index into Description::Spaces
  Phase Image = Phase::Dxe;
  std::optional<uint32_t> ExNumber;  // set for an Ex token
  StorageKind Kind = StorageKind::Data;
  ValueType Type = ValueType::Uint32;
  uint16_t MaxSize = 0;                 // pointer tokens: capacity of the buffer
  Bytes Default;                        // scalars: TypeWidth bytes, little-endian; pointers: the current value
  std::map<uint64_t, Bytes> SkuValues;  // same form as Default
  HiiBinding Hii;                       // Kind Hii and HiiString
  uint32_t VpdOffset = 0;               // Kind Vpd
  int Line = 0;                         // where the description defines it, for messages; 0 unknown
};

// Ascending (GUID index, Ex number); the order of the Ex tokens in their image; or the
// reverse of that.
enum class ExTableOrder { Ascending, TokenOrder, ReverseTokenOrder };

struct Description {
  std::vector<TokenSpace> Spaces;
  std::vector<Token> Tokens;
  bool IncludeNames = true;
  std::vector<uint64_t> Skus;  // the SKUs that may be selected, in list order
  uint64_t ActiveSku = 0;      // the SKU the PEI phase chose (the PEI image's ActiveSkuId)
  std::string SourceName;      // the description's file, for messages; empty unknown
  // Test hook, never set from a file: the order of each image's Ex table. Images are
  // built in ascending (GUID index, Ex number) order, which configdb's lookups bisect;
  // the other orders make the unordered tables that it must scan in table order.
  ExTableOrder ExOrder = ExTableOrder::Ascending;
};

// Why Name cannot be a token name (IsSpace FALSE) or a token-space name (TRUE), or ""
// when it can. Names are printable ASCII without white space, so that each token-map
// line splits at white space with the name last; a space name has no '.', so that
// "Space.Token" splits at its first dot.
std::string NameFault(const std::string &Name, bool IsSpace);

// The Ex token number that no token may have: it starts and ends a token-space walk.
constexpr uint32_t ReservedExNumber = 0;
constexpr const char *ReservedExMessage =
    "Ex token number 0 starts and ends the walk of a token space, so no token can have it";

// A fault in a description, its message naming the field ("tokens[3].default: ...").
struct DescriptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace configdb_image
