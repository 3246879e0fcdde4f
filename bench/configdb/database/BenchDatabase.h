// Databases of a given size for the benchmarks, assembled on the emulated firmware.
#pragma once

#include "tests/configdb/database/EmulatedFirmware.h"

namespace benchdb {

// The space of the Ex tokens and the HII variable's vendor.
inline const EFI_GUID Space = {0x0BE7C4A1, 0x1D2E, 0x4F30, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

struct Targets {
  UINTN Last32;       // the last non-Ex 32-bit token
  UINT32 LastEx;      // Ex number of the last entry of the Ex table
  UINTN LastPointer;  // the last pointer-class token
  UINTN Hii;          // a 32-bit HII token near the end
};

// Images of Tokens DXE tokens (one PEI token besides): half of them Ex tokens, every
// tenth a 16-byte pointer token, one HII token; its variable exists. The Ex table is
// ascending, or with Unordered in reverse token order.
configdb_image::BuiltImages BuildImages(unsigned Tokens, bool Unordered = false);
// Loads Images into the emulated firmware and assembles the database; aborts on failure.
Targets Assemble(const configdb_image::BuiltImages &Images, unsigned Tokens);

}  // namespace benchdb
