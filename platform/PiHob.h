// PI hand-off block (HOB) layouts and the configuration-table GUID of the HOB list.
#pragma once

#include "platform/Uefi.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

// The phase hand-off information table, the first HOB of every list.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16);
static_assert(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48);
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);
#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // The HOB's data follow at offset 24.
};
static_assert(OFFSET_OF(EFI_HOB_GUID_TYPE, Name) == 8);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

// 7739F24C-93D7-11D4-9A3A-0090273FC14D
#define EFI_HOB_LIST_GUID_INIT \
  { \
    0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }
