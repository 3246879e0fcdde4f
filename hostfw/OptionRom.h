// A PCI expansion ROM read as firmware reads it: the chain of images from offset 0, each
// with its ROM header and PCI data structure, until the one with the last-image bit; for
// EFI images also the EFI fields of the ROM header and the PE32+ image they point at.
// Malformed ROMs are refused with a message naming the image, its offset and the field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hostfw {

struct OptionRomImage {
  size_t Offset = 0;  // of its ROM header in the ROM
  size_t Length = 0;  // ImageLength in bytes
  uint16_t VendorId = 0;
  uint16_t DeviceId = 0;
  uint32_t ClassCode = 0;  // base class, subclass, interface
  uint8_t CodeType = 0;
  // For code type 3 (EFI):
  uint16_t Subsystem = 0;
  uint16_t Machine = 0;
  std::span<const uint8_t> Pe;  // the PE32+ image: EfiImageHeaderOffset to InitializationSize
};

struct OptionRomChain {
  std::vector<OptionRomImage> Images;
  size_t End = 0;  // where the last image ends: the bytes a bus driver copies
  std::string Error;
  explicit operator bool() const { return Error.empty(); }
};

// Reads the chain. Name starts every message ("card.rom: image 1 at 0x800: ...").
OptionRomChain ParseOptionRom(std::span<const uint8_t> Rom, const std::string &Name);

// The EFI images of the chain that a firmware running x64 and EBC code starts for the
// function VendorId:DeviceId, in chain order; a line for each image passed over, saying
// why, goes to Skipped.
std::vector<const OptionRomImage *> SelectEfiImages(const OptionRomChain &Chain, uint16_t VendorId, uint16_t DeviceId,
                                                    std::vector<std::string> &Skipped);

// "EBC", "x64" or "machine 0x...".
std::string MachineName(uint16_t Machine);

}  // namespace hostfw
