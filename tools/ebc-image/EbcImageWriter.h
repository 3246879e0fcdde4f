// Wraps EBC code and data into a PE32+ image that firmware loads as an EBC application or
// driver: machine 0x0EBC, the subsystem asked for (EFI application by default), sections .text, .data and .reloc, image
// base 0, one DIR64 base relocation for every absolute address the code or data holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ebcimage {

enum class Section { Text, Data };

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
  uint32_t EntryOffset = 0;   // offset of the entry point in Code; must be even
  std::vector<AbsoluteAddress> Addresses;
  uint16_t Subsystem = kSubsystemEfiApplication;
};

// Section placement in the written image.
inline constexpr uint32_t kSectionAlignment = 32;
inline constexpr uint32_t kFileAlignment = 32;

// The relative virtual address at which a section starts in the image written for
// Contents (the same layout WriteEbcImage uses).
uint32_t SectionRva(const EbcImageContents &Contents, Section Which);

// The image bytes. Throws std::invalid_argument naming the field at fault: an odd or
// out-of-range entry offset, an address slot or target outside its section.
std::vector<uint8_t> WriteEbcImage(const EbcImageContents &Contents);

// Writes the image to Path. Throws std::runtime_error when the file cannot be written.
void WriteEbcImageFile(const std::string &Path, const EbcImageContents &Contents);

}  // namespace ebcimage
