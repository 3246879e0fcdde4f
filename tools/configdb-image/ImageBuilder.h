// Turns a Description into the three files that configdb reads: the DXE RAW section,
// the PEI image (data of the first PEI database HOB) and the PEI patch area (data of
// the second one), and numbers the tokens.
#pragma once

#include <string>

#include "tools/configdb-image/ImageDescription.h"

namespace configdb_image {

// The ImageGuid at offset 0 of every image: configdb's own signature GUID.
extern const Guid DatabaseSignature;

// Builder-owned header bytes that configdb does not interpret (offset 0x10, UINT32):
// which file an image or container is, so that the dumper can decode it alone.
constexpr uint32_t ContainerTagPei = 0x00494550;      // "PEI\0": the PEI image with its zero fill
constexpr uint32_t ContainerTagDxe = 0x00455844;      // "DXE\0": the DXE image and its records
constexpr uint32_t ContainerTagPatches = 0x48435450;  // "PTCH": the PEI patch area
// Offset 0x4A, UINT16, DXE image: the PEI TokenCount the image was numbered against.
constexpr uint32_t PeiTokenCountField = 0x4A;
// Each image's run-time extent (ImageSize + ZeroFillSize) stays below this, so that
// token offsets keep clear of the BOOLEAN bit 20.
constexpr uint32_t MaxImageExtent = 0x100000;
// A HOB's length is 16 bits and a multiple of 8: the most data a PEI file may carry.
constexpr size_t MaxHobDataSize = 0xFFF8 - 24;

struct TokenMapEntry {
  uint32_t Number;  // global token number
  Phase Image;
  uint32_t Position;  // position within its image
  size_t Token;       // index into Description::Tokens
};

struct BuiltImages {
  Bytes Dxe;                       // DXE image, padding to 8, SKU patch records
  Bytes Pei;                       // PEI image followed by its zero-fill bytes
  Bytes PeiPatches;                // leading bytes up to ALIGN8(PEI ImageSize), then PEI SKU patch records
  std::vector<TokenMapEntry> Map;  // in global number order
  // Layouts that build but behave in a way the description may not mean, each as
  // "board.toml:12: tokens[3].hii: message".
  std::vector<std::string> Warnings;
};

// Throws DescriptionError naming the field at fault for a description that no image
// can carry (unknown SKU, a name that the token map cannot show, duplicate name or Ex
// number, Ex number 0, an image too large).
BuiltImages BuildImages(const Description &Input);

// The token map: a comment line, then one line per token in number order:
//   NUMBER IMAGE POSITION KIND TYPE SIZE EX SPACE.NAME
// SIZE is the value's bytes (MaxSize for pointers), EX the Ex number in hex or "-".
std::string FormatTokenMap(const Description &Input, const BuiltImages &Images);
// The same map as one JSON object {"tokens": [...]}, one member per column (README.md).
std::string FormatTokenMapJson(const Description &Input, const BuiltImages &Images);

}  // namespace configdb_image
