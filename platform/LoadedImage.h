// EFI_LOADED_IMAGE_PROTOCOL.
#pragma once

#include "platform/Uefi.h"

// 5B1B31A1-9562-11D2-8E3F-00A0C969723B
#define EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT \
  { \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

struct EFI_LOADED_IMAGE_PROTOCOL {
  // Padding after this 4-byte field puts ParentHandle at 8 and DeviceHandle at 24.
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  // ReadOwnSection looks for the firmware volume on this handle.
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  // Padded like Revision: 48 + 4 + 4 places LoadOptions at 56 and ImageBase at 64.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  // The two 4-byte enums share one 8-byte slot, at 80 and 84, so Unload lands at 88.
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI *Unload)(EFI_HANDLE ImageHandle);
};
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);

// The whole device path an image was loaded from, on its image handle.
// BC62157E-3E33-4FEC-9920-2D3B36D750DF
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID_INIT \
  { \
    0xBC62157E, 0x3E33, 0x4FEC, { 0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF } \
  }
