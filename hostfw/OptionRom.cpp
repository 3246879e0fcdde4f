// The option ROM reader (OptionRom.h).
#include "hostfw/OptionRom.h"

#include <cstdio>
#include <cstring>

#include "platform/PciOptionRom.h"
#include "platform/PeImage.h"
#include "tools/host-support/Printable.h"

namespace hostfw {
namespace {

// The oldest PCI data structure, without the fields revision 3 added.
constexpr size_t kMinimumPcirLength = 0x18;

// Copies with memcpy because a ROM gives no alignment guarantee for T. Nothing is checked here:
// the caller must already know that sizeof(T) bytes lie at Offset.
template <typename T>
T ReadAt(std::span<const uint8_t> Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return Value;
}

// Reads one image at Offset; returns an error message without the image's name.
std::string ReadImage(std::span<const uint8_t> Rom, size_t Offset, OptionRomImage &Image, bool &Last) {
  // Offset must lie below Rom.size(), which ParseOptionRom checks before each call; otherwise this
  // unsigned difference would wrap.
  size_t Left = Rom.size() - Offset;
  if (Left < sizeof(PCI_EXPANSION_ROM_HEADER))
    return "ROM header: " + std::to_string(Left) + " bytes left, the header needs " +
           std::to_string(sizeof(PCI_EXPANSION_ROM_HEADER));
  std::span<const uint8_t> Bytes = Rom.subspan(Offset);
  auto Header = ReadAt<PCI_EXPANSION_ROM_HEADER>(Bytes, 0);
  if (Header.Signature != PCI_EXPANSION_ROM_HEADER_SIGNATURE)
    return "ROM header signature " + hostsupport::HexNumber(Header.Signature) + ", not 0xAA55";
  // The header is 26 bytes long, so 0x1C is the lowest offset that passes. Only the minimum length
  // can be demanded here, as the structure's own Length has not been read yet.
  if (Header.PcirOffset % 4 != 0 || Header.PcirOffset < sizeof(PCI_EXPANSION_ROM_HEADER) ||
      Header.PcirOffset + kMinimumPcirLength > Left)
    return "PCI data structure offset " + hostsupport::HexNumber(Header.PcirOffset) +
           " (at 0x18): the structure must lie, 4-byte aligned, after the ROM header and within the ROM";
  // Zeroed first because the copy may stop short: a 0x18-byte structure at the very end of the ROM
  // leaves fewer bytes than the struct holds, and the missing fields then read as 0.
  PCI_DATA_STRUCTURE Pcir{};
  std::memcpy(&Pcir, Bytes.data() + Header.PcirOffset,
              std::min(sizeof(Pcir), Left - static_cast<size_t>(Header.PcirOffset)));
  if (Pcir.Signature != PCI_DATA_STRUCTURE_SIGNATURE) return "PCI data structure signature is not \"PCIR\"";
  if (Pcir.Length < kMinimumPcirLength || Header.PcirOffset + Pcir.Length > Left)
    return "PCI data structure length " + hostsupport::HexNumber(Pcir.Length) + ": at least 0x18, within the ROM";
  Image.Offset = Offset;
  Image.Length = static_cast<size_t>(Pcir.ImageLength) * PCI_EXPANSION_ROM_UNIT;
  // A zero length would leave ParseOptionRom at the same offset, reading this image for ever.
  if (Image.Length == 0) return "image length 0 (PCI data structure)";
  if (Image.Length > Left)
    return "image length " + hostsupport::HexNumber(Image.Length) +
           " (PCI data structure) runs past the ROM's end at " + hostsupport::HexNumber(Rom.size());
  // The earlier checks only bound the structure by the ROM. Without this one, an image could use a
  // structure lying in the image after it.
  if (Header.PcirOffset + Pcir.Length > Image.Length)
    return "PCI data structure at " + hostsupport::HexNumber(Header.PcirOffset) + " lies past the image length " +
           hostsupport::HexNumber(Image.Length);
  Image.VendorId = Pcir.VendorId;
  Image.DeviceId = Pcir.DeviceId;
  // The bytes are stored with the interface first and the base class last: 00 00 02 becomes
  // 0x020000.
  Image.ClassCode = (uint32_t{Pcir.ClassCode[2]} << 16) | (uint32_t{Pcir.ClassCode[1]} << 8) | Pcir.ClassCode[0];
  Image.CodeType = Pcir.CodeType;
  Last = (Pcir.Indicator & PCI_LAST_IMAGE_INDICATOR) != 0;
  // An image of another code type is still a valid link of the chain. Its Subsystem, Machine and
  // Pe keep their defaults, so CodeType has to be tested before they are used.
  if (Image.CodeType != PCI_CODE_TYPE_EFI_IMAGE) return "";

  auto Efi = ReadAt<EFI_PCI_EXPANSION_ROM_HEADER>(Bytes, 0);
  if (Efi.EfiSignature != EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE)
    return "EFI signature " + hostsupport::HexNumber(Efi.EfiSignature) +
           " (at 0x4), not 0xEF1, in an image of code type 3";
  if (Efi.CompressionType != 0)
    return "compression type " + hostsupport::HexNumber(Efi.CompressionType) +
           " (at 0xC): compressed images are not supported";
  size_t InitSize = static_cast<size_t>(Efi.InitializationSize) * PCI_EXPANSION_ROM_UNIT;
  if (InitSize == 0 || InitSize > Image.Length)
    return "initialization size " + hostsupport::HexNumber(InitSize) +
           " (at 0x2): more than 0, at most the image length " + hostsupport::HexNumber(Image.Length);
  // An offset equal to InitSize is refused too, so Pe holds at least one byte.
  if (Efi.EfiImageHeaderOffset < sizeof(EFI_PCI_EXPANSION_ROM_HEADER) || Efi.EfiImageHeaderOffset >= InitSize)
    return "EFI image offset " + hostsupport::HexNumber(Efi.EfiImageHeaderOffset) +
           " (at 0x16): after the ROM header and within the " + hostsupport::HexNumber(InitSize) +
           " bytes of the initialization size";
  Image.Subsystem = Efi.EfiSubsystem;
  Image.Machine = Efi.EfiMachineType;
  // The span views Rom and copies nothing, so the ROM bytes must outlive the chain. Offset 0x38
  // with an initialization size of 0x600 gives 0x5C8 bytes.
  Image.Pe = Bytes.subspan(Efi.EfiImageHeaderOffset, InitSize - Efi.EfiImageHeaderOffset);
  return "";
}

}  // namespace

std::string MachineName(uint16_t Machine) {
  if (Machine == IMAGE_FILE_MACHINE_EBC) return "EBC";
  if (Machine == IMAGE_FILE_MACHINE_X64) return "x64";
  return "machine " + hostsupport::HexNumber(Machine);
}

// Walks the chain by adding each image's length to the offset. On an error the images read so far
// stay in Images while End stays 0, so callers must test the chain before using it.
OptionRomChain ParseOptionRom(std::span<const uint8_t> Rom, const std::string &Name) {
  OptionRomChain Chain;
  size_t Offset = 0;
  for (size_t Index = 0;; Index++) {
    // Reached by an empty ROM, or when the images fill the ROM exactly and none was marked last.
    if (Offset >= Rom.size()) {
      Chain.Error = Name + ": image " + std::to_string(Index) + " at " + hostsupport::HexNumber(Offset) +
                    ": the ROM ends before an image with the last-image indicator (bit 7 of the PCI data "
                    "structure's indicator)";
      return Chain;
    }
    OptionRomImage Image;
    bool Last = false;
    std::string Error = ReadImage(Rom, Offset, Image, Last);
    if (!Error.empty()) {
      Chain.Error = Name + ": image " + std::to_string(Index) + " at " + hostsupport::HexNumber(Offset) + ": " + Error;
      return Chain;
    }
    Chain.Images.push_back(Image);
    Offset += Image.Length;
    if (Last) break;
  }
  Chain.End = Offset;
  return Chain;
}

// The pointers refer into Chain.Images, so they hold only while Chain lives and its vector is not
// changed.
std::vector<const OptionRomImage *> SelectEfiImages(const OptionRomChain &Chain, uint16_t VendorId, uint16_t DeviceId,
                                                    std::vector<std::string> &Skipped) {
  std::vector<const OptionRomImage *> Chosen;
  for (size_t Index = 0; Index < Chain.Images.size(); Index++) {
    const OptionRomImage &Image = Chain.Images[Index];
    std::string Why;
    // The tests form one chain, so a skipped image gets the first reason that applies. Code type
    // comes first because Machine and Subsystem mean something only for EFI images.
    if (Image.CodeType != PCI_CODE_TYPE_EFI_IMAGE) {
      Why = "code type " + std::to_string(Image.CodeType) + ", not EFI";
    } else if (Image.VendorId != VendorId || Image.DeviceId != DeviceId) {
      Why = "for " + hostsupport::HexNumber(Image.VendorId) + ":" + hostsupport::HexNumber(Image.DeviceId) +
            ", not this card's " + hostsupport::HexNumber(VendorId) + ":" + hostsupport::HexNumber(DeviceId);
    } else if (Image.Machine != IMAGE_FILE_MACHINE_EBC && Image.Machine != IMAGE_FILE_MACHINE_X64) {
      Why = MachineName(Image.Machine) + " code, which this firmware does not run";
    } else if (Image.Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER &&
               Image.Subsystem != IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      Why = "subsystem " + std::to_string(Image.Subsystem) + ", not a boot or runtime driver";
    }
    if (Why.empty()) {
      Chosen.push_back(&Image);
    } else {
      Skipped.push_back("image " + std::to_string(Index) + " at " + hostsupport::HexNumber(Image.Offset) +
                        " passed over: " + Why);
    }
  }
  return Chosen;
}

}  // namespace hostfw
