// EFI_DEVICE_PATH_PROTOCOL: the node header, and the vendor and end nodes built here.
#pragma once

#include "platform/Uefi.h"

// 09576E91-6D3F-11D2-8E39-00A0C969723B
#define EFI_DEVICE_PATH_PROTOCOL_GUID_INIT \
  { \
    0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

#define HARDWARE_DEVICE_PATH 0x01
#define HW_VENDOR_DP 0x04
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF

// Nodes are packed: Length (little-endian, header included) is unaligned in a path.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

#pragma pack(push, 1)
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
#pragma pack(pop)
static_assert(OFFSET_OF(VENDOR_DEVICE_PATH, Guid) == 4);
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04

// BC62157E-3E33-4FEC-9920-2D3B36D750DF: the whole device path an image was loaded from.
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID_INIT \
  { \
    0xBC62157E, 0x3E33, 0x4FEC, { 0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF } \
  }

#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

// A file path node: the header, then a NUL-terminated UCS-2 path (unaligned in a path).
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};
static_assert(OFFSET_OF(FILEPATH_DEVICE_PATH, PathName) == 4);
