// PE32+ image layout, as far as a loader of EBC applications reads it: the DOS stub's
// pointer to the PE header, the COFF header, the PE32+ optional header with its data
// directories, section headers and base relocation blocks.
#pragma once

#include "platform/Uefi.h"

#define IMAGE_DOS_SIGNATURE 0x5A4D     // "MZ"
#define IMAGE_NT_SIGNATURE 0x00004550  // "PE\0\0"
#define IMAGE_DOS_LFANEW_OFFSET 0x3C   // UINT32 file offset of the PE signature
#define IMAGE_FILE_MACHINE_X64 0x8664
#define IMAGE_FILE_MACHINE_EBC 0x0EBC
#define IMAGE_NT_OPTIONAL_HDR64_MAGIC 0x020B
#define IMAGE_SUBSYSTEM_EFI_APPLICATION 10
#define IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER 12
#define IMAGE_DIRECTORY_ENTRY_BASERELOC 5
#define IMAGE_REL_BASED_ABSOLUTE 0
#define IMAGE_REL_BASED_DIR64 10

struct IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(IMAGE_FILE_HEADER) == 20);

struct IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8);

struct IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 MajorOperatingSystemVersion;
  UINT16 MinorOperatingSystemVersion;
  UINT16 MajorImageVersion;
  UINT16 MinorImageVersion;
  UINT16 MajorSubsystemVersion;
  UINT16 MinorSubsystemVersion;
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackReserve;
  UINT64 SizeOfStackCommit;
  UINT64 SizeOfHeapReserve;
  UINT64 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[16];
};
static_assert(OFFSET_OF(IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint) == 16);
static_assert(OFFSET_OF(IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(OFFSET_OF(IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert(OFFSET_OF(IMAGE_OPTIONAL_HEADER64, Subsystem) == 68);
static_assert(OFFSET_OF(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(OFFSET_OF(IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240);

struct IMAGE_SECTION_HEADER {
  UINT8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(OFFSET_OF(IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(OFFSET_OF(IMAGE_SECTION_HEADER, PointerToRawData) == 20);
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40);

// A base relocation block: this header, then (SizeOfBlock - 8) / 2 entries of a 4-bit
// type above a 12-bit offset into the page at VirtualAddress.
struct IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  UINT32 SizeOfBlock;
};
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8);
