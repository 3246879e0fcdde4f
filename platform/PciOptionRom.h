// A PCI expansion ROM: a chain of images, each a ROM header (0xAA55 and the offset of
// its PCI data structure at 0x18), the PCI data structure ("PCIR": the IDs the image is
// for, its length in 512-byte units, its code type, the last-image bit), and for code
// type 3 the EFI fields of the ROM header and the PE32+ image they point at.
#pragma once

#include "platform/Uefi.h"

#define PCI_EXPANSION_ROM_HEADER_SIGNATURE 0xAA55
#define EFI_PCI_EXPANSION_ROM_HEADER_EFISIGNATURE 0x0EF1
#define PCI_DATA_STRUCTURE_SIGNATURE 0x52494350  // "PCIR"
#define PCI_CODE_TYPE_PCAT_IMAGE 0x00
#define PCI_CODE_TYPE_EFI_IMAGE 0x03
#define PCI_EXPANSION_ROM_UNIT 512
// Indicator bit 7: no image follows this one.
#define PCI_LAST_IMAGE_INDICATOR 0x80
#define EFI_PCI_EXPANSION_ROM_HEADER_COMPRESSED 0x0001

// The part every image starts with, whatever its code type.
struct PCI_EXPANSION_ROM_HEADER {
  UINT16 Signature;
  UINT8 Reserved[0x16];
  UINT16 PcirOffset;
};
static_assert(OFFSET_OF(PCI_EXPANSION_ROM_HEADER, PcirOffset) == 0x18);
static_assert(sizeof(PCI_EXPANSION_ROM_HEADER) == 0x1A);

// The header of an image of code type 3 (packed: 0x1A bytes with a 32-bit field).
#pragma pack(push, 1)
struct EFI_PCI_EXPANSION_ROM_HEADER {
  UINT16 Signature;
  UINT16 InitializationSize;  // 512-byte units: the ROM header through the end of the PE image
  UINT32 EfiSignature;
  UINT16 EfiSubsystem;
  UINT16 EfiMachineType;
  UINT16 CompressionType;  // 0 uncompressed
  UINT8 Reserved[8];
  UINT16 EfiImageHeaderOffset;  // from the start of this header
  UINT16 PcirOffset;
};
#pragma pack(pop)
static_assert(OFFSET_OF(EFI_PCI_EXPANSION_ROM_HEADER, EfiSignature) == 4);
static_assert(OFFSET_OF(EFI_PCI_EXPANSION_ROM_HEADER, CompressionType) == 0x0C);
static_assert(OFFSET_OF(EFI_PCI_EXPANSION_ROM_HEADER, EfiImageHeaderOffset) == 0x16);
static_assert(OFFSET_OF(EFI_PCI_EXPANSION_ROM_HEADER, PcirOffset) == 0x18);
static_assert(sizeof(EFI_PCI_EXPANSION_ROM_HEADER) == 0x1A);

// Revision 3 of the PCI data structure; Length counts its bytes.
struct PCI_DATA_STRUCTURE {
  UINT32 Signature;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 DeviceListOffset;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3];
  UINT16 ImageLength;  // 512-byte units
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;
  UINT16 MaxRuntimeImageLength;
  UINT16 ConfigUtilityCodeHeaderOffset;
  UINT16 DmtfClpEntryPointOffset;
};
static_assert(OFFSET_OF(PCI_DATA_STRUCTURE, Length) == 0x0A);
static_assert(OFFSET_OF(PCI_DATA_STRUCTURE, ClassCode) == 0x0D);
static_assert(OFFSET_OF(PCI_DATA_STRUCTURE, ImageLength) == 0x10);
static_assert(OFFSET_OF(PCI_DATA_STRUCTURE, CodeType) == 0x14);
static_assert(OFFSET_OF(PCI_DATA_STRUCTURE, Indicator) == 0x15);
static_assert(sizeof(PCI_DATA_STRUCTURE) == 0x1C);
#define PCI_DATA_STRUCTURE_REVISION 3
