/*
 * Builds token descriptions and runs the driver on them in a simulated firmware.
 * DescriptionBuilder collects spaces and tokens in Desc; the ConfigDb constructor turns that
 * description into images, hands them over as a firmware volume section and HOBs, starts the
 * driver and looks up its protocols. Tests then call those protocols directly, using Number and
 * Space to translate description names and indexes into the arguments they take.
 */
#include "tests/configdb/services/ConfigDbFixture.h"

#include "platform/BuildSettings.h"

namespace configdb_test {

const EFI_GUID kVendor = {0x1C2B3A49, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

static const EFI_GUID kDriverFile = DRIVER_FILE_GUID_INIT;
static const EFI_GUID kPeiHob = PEI_PCD_DB_HOB_GUID_INIT;

image::Bytes LittleEndian(uint64_t Value, unsigned Width) {
  image::Bytes Result(Width);
  for (unsigned Index = 0; Index < Width; Index++) {
    // The lowest byte goes first and bits beyond Width are dropped: 0x6677 at width 2 gives 77 66.
    // Width must not exceed 8, or the shift count reaches 64.
    Result[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
  return Result;
}

static image::Guid FromEfiGuid(const EFI_GUID &Value) {
  image::Guid Result;
  std::memcpy(&Result, &Value, sizeof(EFI_GUID));
  return Result;
}

DescriptionBuilder::DescriptionBuilder() {
  Desc.Spaces.push_back({"SpaceA", *image::ParseGuid("A1A1A1A1-0000-4000-8000-00000000000A")});
  Desc.Spaces.push_back({"SpaceB", *image::ParseGuid("B2B2B2B2-0000-4000-8000-00000000000B")});
}

image::Token &DescriptionBuilder::Add(const std::string &Name, image::Phase Image, image::ValueType Type,
                                      uint64_t Default, std::optional<uint32_t> Ex, size_t Space) {
  image::Token T;
  T.Name = Name;
  T.Space = Space;
  T.Image = Image;
  T.ExNumber = Ex;
  T.Type = Type;
  T.Default = LittleEndian(Default, image::TypeWidth(Type));
  Desc.Tokens.push_back(T);
  // Finish changes through this reference before adding another token, because growing the list
  // may move its elements.
  return Desc.Tokens.back();
}

image::Token &DescriptionBuilder::AddPointer(const std::string &Name, image::Phase Image, image::StorageKind Kind,
                                             uint16_t MaxSize, const image::Bytes &Default, std::optional<uint32_t> Ex,
                                             size_t Space) {
  // The zero default is only a placeholder, replaced below by the caller's bytes.
  image::Token &T = Add(Name, Image, image::ValueType::Pointer, 0, Ex, Space);
  T.Kind = Kind;
  T.MaxSize = MaxSize;
  T.Default = Default;
  return T;
}

image::Token &DescriptionBuilder::AddHii(const std::string &Name, image::Phase Image, image::ValueType Type,
                                         uint64_t Default, const std::u16string &Variable, uint16_t Offset,
                                         uint32_t Attributes, bool Lock, std::optional<uint32_t> Ex) {
  // HII tokens start in SpaceB (index 1); a caller can still change Space on the returned token.
  image::Token &T = Add(Name, Image, Type, Default, Ex, 1);
  T.Kind = image::StorageKind::Hii;
  T.Hii.VariableName = Variable;
  T.Hii.VendorGuid = FromEfiGuid(kVendor);
  T.Hii.Offset = Offset;
  T.Hii.Attributes = Attributes;
  T.Hii.Lock = Lock;
  return T;
}

ConfigDb::ConfigDb(const image::Description &Input, const std::function<void(hostfw::Firmware &)> &Before,
                   const std::function<void(image::BuiltImages &)> &Edit)
    : Images(image::BuildImages(Input)), Desc(Input) {
  // Edit touches only the built images, so Desc and the lookups based on it keep describing the
  // input.
  if (Edit) {
    Edit(Images);
  }
  for (const image::TokenSpace &S : Desc.Spaces) {
    SpaceGuids.push_back(ToEfiGuid(S.SpaceGuid));
  }
  Fw.AddFvRawSection(kDriverFile, Images.Dxe);
  bool HasPei = false;
  for (const image::Token &T : Desc.Tokens) {
    HasPei |= T.Image == image::Phase::Pei;
  }
  // A description with DXE tokens only gives the driver no PEI HOB at all.
  if (HasPei) {
    Fw.AddGuidHob(kPeiHob, Images.Pei);
    Fw.AddGuidHob(kPeiHob, Images.PeiPatches);
  }
  hostfw::ImageLoad Load = Fw.LoadImageFile(CONFIGDB_IMAGE);
  if (!Load) {
    // A constructor cannot return a status, so a failed load leaves StartStatus at EFI_NOT_STARTED
    // and the four interface pointers null.
    ADD_FAILURE() << Load.Error;
    return;
  }
  // Running after the load means injected faults hit the driver's start, not the loading of its
  // image.
  if (Before) {
    Before(Fw);
  }
  StartStatus = Fw.StartImage(Load.Handle);
  const EFI_GUID TokenGuid = PCD_TOKEN_PROTOCOL_GUID_INIT, PiGuid = EFI_PCD_PROTOCOL_GUID_INIT;
  const EFI_GUID InfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID_INIT, PiInfoGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID_INIT;
  Pcd = static_cast<PCD_TOKEN_PROTOCOL *>(Fw.LocateProtocol(TokenGuid));
  PiPcd = static_cast<EFI_PCD_PROTOCOL *>(Fw.LocateProtocol(PiGuid));
  Info = static_cast<PCD_TOKEN_INFO_PROTOCOL *>(Fw.LocateProtocol(InfoGuid));
  PiInfo = static_cast<EFI_GET_PCD_INFO_PROTOCOL *>(Fw.LocateProtocol(PiInfoGuid));
}

UINTN ConfigDb::Number(const std::string &Name) const {
  for (const image::TokenMapEntry &E : Images.Map) {
    // E.Token indexes Desc.Tokens while E.Number is the global number; with duplicate names the
    // first map entry wins.
    if (Desc.Tokens[E.Token].Name == Name) {
      return E.Number;
    }
  }
  ADD_FAILURE() << "no token " << Name;
  return 0;
}

const EFI_GUID *ConfigDb::Space(size_t Index) const { return &SpaceGuids.at(Index); }

std::vector<uint8_t> ConfigDb::VariableData(const std::u16string &Name) const {
  std::optional<hostfw::Variable> V = Fw.GetVariable(Name, kVendor);
  // A variable that exists with no data looks the same as a missing one here.
  return V ? V->Data : std::vector<uint8_t>{};
}

}  // namespace configdb_test
