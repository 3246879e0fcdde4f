// Wraps EBC code and data into a PE32+ image that firmware loads as an EBC application or
// driver: machine 0x0EBC, the subsystem asked for (EFI application by default), sections .text, .data and .reloc, image
// base 0, one DIR64 base relocation for every absolute address the code or data holds.
// Zero-initialised data is the tail of .data beyond its raw bytes (VirtualSize above
// SizeOfRawData): the loader zero-fills it, and the file holds none of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ebcimage {

enum class Section { Text, Data, ZeroFill };

// An absolute 64-bit address stored in the image: the 8 bytes at Offset in section Where
// receive the address of TargetOffset in section Target, and a DIR64 relocation.
struct AbsoluteAddress {
  Section Where;
  uint32_t Offset;
  Section Target;
  uint32_t TargetOffset;
};

// PE32+ subsystem values of UEFI images.
inline constexpr uint16_t kSubsystemEfiApplication = 10;
inline constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t kSubsystemEfiRuntimeDriver = 12;

struct EbcImageContents {
  std::vector<uint8_t> Code;  // EBC instructions, .text
  std::vector<uint8_t> Data;  // initialised data, .data (may be empty)
  uint32_t ZeroFill = 0;      // zero-initialised bytes after Data, from a multiple of 32: no bytes in the file
  uint32_t EntryOffset = 0;   // offset of the entry point in Code; must be even
  std::vector<AbsoluteAddress> Addresses;
  uint16_t Subsystem = kSubsystemEfiApplication;
};

// Section placement in the written image.
inline constexpr uint32_t kSectionAlignment = 32;
inline constexpr uint32_t kFileAlignment = 32;

// The largest SizeOfImage written: what efihost's loader maps (the file itself, which
// holds no zero fill, stays within the 16 MiB that efihost reads).
inline constexpr uint32_t kMaxImageSize = 256u << 20;

// The relative virtual address at which a section starts in the image written for
// Contents (the same layout WriteEbcImage uses).
uint32_t SectionRva(const EbcImageContents &Contents, Section Which);
// The same for contents of CodeSize bytes of code and DataSize bytes of data.
uint32_t SectionRva(size_t CodeSize, size_t DataSize, Section Which);

// The image bytes. Throws std::invalid_argument naming the field at fault: an odd or
// out-of-range entry offset, an address slot or target outside its section, an image
// larger than kMaxImageSize.
std::vector<uint8_t> WriteEbcImage(const EbcImageContents &Contents);

// Writes the image to Path. Throws std::runtime_error when the file cannot be written.
void WriteEbcImageFile(const std::string &Path, const EbcImageContents &Contents);

}  // namespace ebcimage
