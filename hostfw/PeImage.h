// The PE32+ loader: strict header checks, mapping into executable memory and base
// relocation. Every refusal names the file and the field or offset at fault.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "hostfw/Firmware.h"

namespace hostfw {

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineEbc = 0x0EBC;
constexpr uint16_t kPe32PlusMagic = 0x20B;

struct MappedPe {
  ImageInfo Info;
  size_t MappedSize = 0;  // 0 when the load failed
  std::string Error;
};

// Checks Bytes as a PE32+ image of machine x64 or EBC and maps it at a fresh
// read-write-execute address with its base relocations applied. On failure nothing
// stays mapped and Error says why.
MappedPe MapPeImage(std::span<const uint8_t> Bytes, const std::string &Name);

// Releases what MapPeImage mapped.
void UnmapPeImage(uint8_t *Base, size_t Size);

}  // namespace hostfw
