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
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define ACPI_DEVICE_PATH 0x02
#define ACPI_DP 0x01
#define HW_PCI_DP 0x01
// An ACPI _HID of a PNP device: EISA_PNP_ID(0x0A03) is a PCI root bridge.
#define EISA_PNP_ID(Id) ((UINT32)(((Id) << 16) | 0x41D0))

// A PCI root bridge, then a function on its bus: PciRoot(UID)/Pci(Device,Function).
struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);
struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

// A byte range of the device's own storage: an option ROM image is loaded from one.
#pragma pack(push, 1)
struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
#pragma pack(pop)
static_assert(OFFSET_OF(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH, StartingOffset) == 8);
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);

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
