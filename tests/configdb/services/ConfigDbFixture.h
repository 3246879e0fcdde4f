// configdb.efi started in hostfw on databases made by the image builder, with the four
// interfaces located, and small builders for the descriptions the tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostfw/Firmware.h"
#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"
#include "tools/configdb-image/ImageBuilder.h"

namespace configdb_test {

namespace image = configdb_image;
using image::Phase;
using image::StorageKind;
using image::ValueType;

inline EFI_GUID ToEfiGuid(const image::Guid &Value) {
  EFI_GUID Result;
  image::Bytes Raw = image::GuidBytes(Value);
  std::memcpy(&Result, Raw.data(), sizeof(Result));
  return Result;
}

// Little-endian bytes of a scalar default.
image::Bytes LittleEndian(uint64_t Value, unsigned Width);
inline image::Bytes Text(const std::string &Value) { return image::Bytes(Value.begin(), Value.end()); }

// A description with two token spaces, "SpaceA" (index 0) and "SpaceB" (index 1), and
// no tokens yet; the helpers append tokens and return them for further changes.
struct DescriptionBuilder {
  image::Description Desc;
  DescriptionBuilder();
  image::Token &Add(const std::string &Name, image::Phase Image, image::ValueType Type, uint64_t Default,
                    std::optional<uint32_t> Ex = std::nullopt, size_t Space = 0);
  image::Token &AddPointer(const std::string &Name, image::Phase Image, image::StorageKind Kind, uint16_t MaxSize,
                           const image::Bytes &Default, std::optional<uint32_t> Ex = std::nullopt, size_t Space = 0);
  // An HII token of variable Variable (vendor kVendor) at Offset.
  image::Token &AddHii(const std::string &Name, image::Phase Image, image::ValueType Type, uint64_t Default,
                       const std::u16string &Variable, uint16_t Offset, uint32_t Attributes = 0, bool Lock = false,
                       std::optional<uint32_t> Ex = std::nullopt);
};

// The vendor GUID of every HII variable that DescriptionBuilder makes.
extern const EFI_GUID kVendor;

// A fresh firmware with configdb.efi started on Desc. Edit may change the built images
// before they are handed over (layouts the builder does not make). Before runs after
// the database is in place and before the driver starts (fault injection, variables,
// providers).
class ConfigDb {
 public:
  explicit ConfigDb(const image::Description &Desc, const std::function<void(hostfw::Firmware &)> &Before = {},
                    const std::function<void(image::BuiltImages &)> &Edit = {});

  hostfw::Firmware Fw;
  image::BuiltImages Images;
  image::Description Desc;
  EFI_STATUS StartStatus = EFI_NOT_STARTED;
  PCD_TOKEN_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *PiPcd = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *Info = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo = nullptr;

  // The global number of the token named Name.
  UINTN Number(const std::string &Name) const;
  // The GUID of token space Index of the description (stable storage).
  const EFI_GUID *Space(size_t Index) const;
  // The bytes of the variable (Name, kVendor), empty when it does not exist.
  std::vector<uint8_t> VariableData(const std::u16string &Name) const;

 private:
  std::vector<EFI_GUID> SpaceGuids;
};

}  // namespace configdb_test
