// ebc-rom's builders: a PCI expansion ROM holding EFI driver images, and a configuration
// space file for efihost --pci-device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ebcrom {

struct RomImageInput {
  std::string Path;  // for messages
  std::vector<uint8_t> Bytes;
};

struct RomSettings {
  uint16_t VendorId = 0;
  uint16_t DeviceId = 0;
  uint32_t ClassCode = 0;  // base class << 16 | subclass << 8 | interface
  uint16_t CodeRevision = 0;
};

struct BuildResult {
  std::vector<uint8_t> Bytes;
  std::string Error;  // names the input or the argument at fault
  explicit operator bool() const { return Error.empty(); }
};

// One image of code type 3 per input, in order, the last with the last-image bit. Each
// input must be a PE32+ driver (boot or runtime) for EBC or x64; the EFI header takes its
// subsystem and machine from the image, which follows the PCI data structure at 0x40,
// uncompressed, padded with zeros to a multiple of 512 bytes.
BuildResult BuildRom(const RomSettings &Settings, const std::vector<RomImageInput> &Images);

struct BarSetting {
  unsigned Index = 0;
  bool Io = false;
  bool Is64 = false;
  bool Prefetchable = false;
  uint64_t Size = 0;
};

struct ConfigSettings {
  uint16_t VendorId = 0;
  uint16_t DeviceId = 0;
  uint32_t ClassCode = 0;
  uint8_t RevisionId = 0;
  uint16_t SubsystemVendorId = 0;
  uint16_t SubsystemId = 0;
  bool Express = false;  // 4096 bytes instead of 256
  std::vector<BarSetting> Bars;
};

// A type 0 header whose BARs hold their sizing probe values (see hostfw/PciDevice.h).
BuildResult BuildConfigSpace(const ConfigSettings &Settings);

// Parses "mem32:SIZE", "mem64:SIZE", "mem32-pf:SIZE", "mem64-pf:SIZE" or "io:SIZE" for BAR
// Index; "" or what is wrong.
std::string ParseBar(unsigned Index, const std::string &Text, BarSetting &Into);

}  // namespace ebcrom
