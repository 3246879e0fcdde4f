// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI), of which the drivers call ReadSection only.
#pragma once

#include "platform/Uefi.h"

// 220E73B6-6BDB-4413-8405-B974B108619A
#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT \
  { \
    0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A } \
  }

typedef UINT8 EFI_SECTION_TYPE;
#define EFI_SECTION_RAW 0x19

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;
// *Buffer is also an input: null makes the volume allocate the data, anything else is a caller's
// buffer whose capacity is *BufferSize.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);

// Slot order is fixed by the PI specification; ReadSection sits after three pointers, at 3 * 8 =
// 24.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  // Four bytes of padding follow, because ParentHandle needs 8-byte alignment: 48 + 4 + 4 = 56.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize) == 48);
static_assert(OFFSET_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
