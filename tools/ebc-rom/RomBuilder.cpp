// ebc-rom's builders (RomBuilder.h).
#include "tools/ebc-rom/RomBuilder.h"

#include <cstdio>
#include <cstring>

#include "platform/PciOptionRom.h"
#include "platform/PeImage.h"
#include "tools/ebc-dis/PeFile.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"

namespace ebcrom {
namespace {

constexpr size_t kPcirOffset = 0x1C;
constexpr size_t kImageOffset = 0x40;
constexpr size_t kMaximumUnits = 0xFFFF;

// The machine and subsystem of a PE32+ image the firmware loader takes; "" or why not.
std::string ReadPe(const RomImageInput &Input, uint16_t &Machine, uint16_t &Subsystem) {
  ebcdis::PeFile Pe;
  std::string Error;
  if (!ebcdis::ReadPeFile(Input.Bytes, hostsupport::Printable(Input.Path), Pe, Error)) return Error;
  Machine = Pe.Machine;
  Subsystem = Pe.Subsystem;
  std::string Name = hostsupport::Printable(Input.Path) + ": ";
  if (Machine != IMAGE_FILE_MACHINE_EBC && Machine != IMAGE_FILE_MACHINE_X64)
    return Name + "machine " + hostsupport::HexNumber(Machine) +
           ": an option ROM here carries EBC (0xEBC) or x64 (0x8664) code";
  if (Subsystem == IMAGE_SUBSYSTEM_EFI_APPLICATION)
    return Name + "an application (subsystem 10): an option ROM carries drivers";
  if (Subsystem != IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER && Subsystem != IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER)
    return Name + "subsystem " + std::to_string(Subsystem) + ": an option ROM carries boot or runtime drivers (11, 12)";
  return "";
}

template <typename T>
void WriteAt(std::vector<uint8_t> &Bytes, size_t Offset, const T &Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(T));
}

}  // namespace

BuildResult BuildRom(const RomSettings &Settings, const std::vector<RomImageInput> &Images) {
  BuildResult Result;
  if (Images.empty()) {
    Result.Error = "no driver image given";
    return Result;
  }
  for (size_t Index = 0; Index < Images.size(); Index++) {
    const RomImageInput &Input = Images[Index];
    uint16_t Machine = 0, Subsystem = 0;
    if (std::string Why = ReadPe(Input, Machine, Subsystem); !Why.empty()) {
      Result.Error = Why;
      return Result;
    }
    size_t Units = (kImageOffset + Input.Bytes.size() + PCI_EXPANSION_ROM_UNIT - 1) / PCI_EXPANSION_ROM_UNIT;
    if (Units > kMaximumUnits) {
      Result.Error = hostsupport::Printable(Input.Path) + ": " + std::to_string(Input.Bytes.size()) +
                     " bytes: an image of a ROM holds at most " + std::to_string(kMaximumUnits) + " units of 512";
      return Result;
    }
    std::vector<uint8_t> Image(Units * PCI_EXPANSION_ROM_UNIT, 0);
    EFI_PCI_EXPANSION_ROM_HEADER Header{};
    Header.Signature = PCI_EXPANSION_ROM_HEADER_SIGNATURE;
    Header.InitializationSize = static_cast<UINT16>(Units);
    Header.EfiSignature = EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE;
    Header.EfiSubsystem = Subsystem;
    Header.EfiMachineType = Machine;
    Header.CompressionType = 0;
    Header.EfiImageHeaderOffset = kImageOffset;
    Header.PcirOffset = kPcirOffset;
    PCI_DATA_STRUCTURE Pcir{};
    Pcir.Signature = PCI_DATA_STRUCTURE_SIGNATURE;
    Pcir.VendorId = Settings.VendorId;
    Pcir.DeviceId = Settings.DeviceId;
    Pcir.Length = sizeof(PCI_DATA_STRUCTURE);
    Pcir.Revision = PCI_DATA_STRUCTURE_REVISION;
    Pcir.ClassCode[0] = static_cast<UINT8>(Settings.ClassCode);
    Pcir.ClassCode[1] = static_cast<UINT8>(Settings.ClassCode >> 8);
    Pcir.ClassCode[2] = static_cast<UINT8>(Settings.ClassCode >> 16);
    Pcir.ImageLength = static_cast<UINT16>(Units);
    Pcir.CodeRevision = Settings.CodeRevision;
    Pcir.CodeType = PCI_CODE_TYPE_EFI_IMAGE;
    Pcir.Indicator = Index + 1 == Images.size() ? PCI_LAST_IMAGE_INDICATOR : 0;
    WriteAt(Image, 0, Header);
    WriteAt(Image, kPcirOffset, Pcir);
    std::memcpy(Image.data() + kImageOffset, Input.Bytes.data(), Input.Bytes.size());
    Result.Bytes.insert(Result.Bytes.end(), Image.begin(), Image.end());
  }
  return Result;
}

std::string ParseBar(unsigned Index, const std::string &Text, BarSetting &Into) {
  size_t Colon = Text.find(':');
  std::string Kind = Text.substr(0, Colon);
  std::string Where = "--bar" + std::to_string(Index) + " " + hostsupport::Printable(Text) + ": ";
  Into = BarSetting{};
  Into.Index = Index;
  if (Kind == "io") {
    Into.Io = true;
  } else if (Kind == "mem32" || Kind == "mem64" || Kind == "mem32-pf" || Kind == "mem64-pf") {
    Into.Is64 = Kind.starts_with("mem64");
    Into.Prefetchable = Kind.ends_with("-pf");
  } else {
    return Where + "expects KIND:SIZE with KIND io, mem32, mem64, mem32-pf or mem64-pf";
  }
  std::optional<uint64_t> Size =
      Colon == std::string::npos ? std::nullopt : hostsupport::ParseUnsignedArgument(Text.substr(Colon + 1));
  uint64_t Smallest = Into.Io ? 4 : 16, Largest = Into.Io ? 256 : uint64_t{16} << 20;
  if (!Size || *Size < Smallest || *Size > Largest || (*Size & (*Size - 1)) != 0)
    return Where + "the size must be a power of two from " + std::to_string(Smallest) + " to " +
           std::to_string(Largest) + " bytes";
  if (Into.Is64 && Index == 5) return Where + "a 64-bit BAR takes BAR 5 and the next: BAR 5 has none";
  Into.Size = *Size;
  return "";
}

BuildResult BuildConfigSpace(const ConfigSettings &Settings) {
  BuildResult Result;
  Result.Bytes.assign(Settings.Express ? 4096 : 256, 0);
  std::vector<uint8_t> &C = Result.Bytes;
  WriteAt(C, 0x00, Settings.VendorId);
  WriteAt(C, 0x02, Settings.DeviceId);
  C[0x08] = Settings.RevisionId;
  C[0x09] = static_cast<uint8_t>(Settings.ClassCode);
  C[0x0A] = static_cast<uint8_t>(Settings.ClassCode >> 8);
  C[0x0B] = static_cast<uint8_t>(Settings.ClassCode >> 16);
  WriteAt(C, 0x2C, Settings.SubsystemVendorId);
  WriteAt(C, 0x2E, Settings.SubsystemId);
  bool Taken[7] = {};
  for (const BarSetting &Bar : Settings.Bars) {
    if (Taken[Bar.Index] || (Bar.Is64 && Taken[Bar.Index + 1])) {
      Result.Error = "--bar" + std::to_string(Bar.Index) + ": BAR " + std::to_string(Bar.Index) +
                     " is already taken (a 64-bit BAR takes the next one too)";
      return Result;
    }
    Taken[Bar.Index] = true;
    if (Bar.Is64) Taken[Bar.Index + 1] = true;
    uint64_t Probe = ~(Bar.Size - 1);
    uint32_t Low = static_cast<uint32_t>(Probe);
    if (Bar.Io) {
      Low |= 1;
    } else {
      Low &= ~uint32_t{0xF};
      if (Bar.Is64) Low |= 4;
      if (Bar.Prefetchable) Low |= 8;
    }
    WriteAt(C, 0x10 + 4 * Bar.Index, Low);
    if (Bar.Is64) WriteAt(C, 0x10 + 4 * (Bar.Index + 1), static_cast<uint32_t>(Probe >> 32));
  }
  return Result;
}

}  // namespace ebcrom
