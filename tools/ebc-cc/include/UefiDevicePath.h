/* Device paths: the node types and subtypes, the common nodes, and helpers to walk a
   path and build one node by node (the allocating ones are in EbcLib.h). */
#ifndef EBC_CC_UEFI_DEVICE_PATH_H
#define EBC_CC_UEFI_DEVICE_PATH_H

#include "Uefi.h"

/* 09576E91-6D3F-11D2-8E39-00A0C969723B */
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { \
    0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
/* BC62157E-3E33-4FEC-9920-2D3B36D750DF */
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID \
  { \
    0xBC62157E, 0x3E33, 0x4FEC, { 0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF } \
  }

/* The Type byte of a node. It is read together with SubType, whose numbers start over for each
   type: 0x04 is HW_VENDOR_DP in a hardware node but MEDIA_FILEPATH_DP in a media node, so test
   Type first. */
#define HARDWARE_DEVICE_PATH 0x01
#define ACPI_DEVICE_PATH 0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH 0x04
#define BBS_DEVICE_PATH 0x05
#define END_DEVICE_PATH_TYPE 0x7F

/* 0xFF ends the whole path; 0x01 ends one instance, with another following it. */
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01

#define HW_PCI_DP 0x01
#define HW_PCCARD_DP 0x02
#define HW_MEMMAP_DP 0x03
#define HW_VENDOR_DP 0x04
#define HW_CONTROLLER_DP 0x05
#define ACPI_DP 0x01
#define ACPI_EXTENDED_DP 0x02
#define MSG_ATAPI_DP 0x01
#define MSG_SCSI_DP 0x02
#define MSG_USB_DP 0x05
#define MSG_VENDOR_DP 0x0A
#define MSG_MAC_ADDR_DP 0x0B
#define MSG_IPv4_DP 0x0C
#define MSG_IPv6_DP 0x0D
#define MSG_SATA_DP 0x12
#define MSG_NVME_NAMESPACE_DP 0x17
#define MSG_URI_DP 0x18
#define MEDIA_HARDDRIVE_DP 0x01
#define MEDIA_CDROM_DP 0x02
#define MEDIA_VENDOR_DP 0x03
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_PROTOCOL_DP 0x05
#define MEDIA_PIWG_FW_FILE_DP 0x06
#define MEDIA_PIWG_FW_VOL_DP 0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08

/* An ACPI _HID of a PNP device: EISA_PNP_ID(0x0A03) is a PCI root bridge. */
#define EISA_PNP_ID(Id) ((UINT32)(((Id) << 16) | 0x41D0))

/* Function comes before Device, the reverse of the usual device.function notation, which matters
   in a positional initializer. */
typedef struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
} PCI_DEVICE_PATH;

/* Packing moves no field here (4 + 4 + 8 + 8 = 24) but lowers the alignment to 1: nodes lie back
   to back, so one may start at any byte offset. */
typedef struct __attribute__((packed)) MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
} MEMMAP_DEVICE_PATH;

/* The fixed part of the node. Data defined by the owner of Guid may follow it and is counted in
   the header's Length, which can therefore exceed 20. */
typedef struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
} VENDOR_DEVICE_PATH;

typedef struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
} CONTROLLER_DEVICE_PATH;

/* HID takes a value such as EISA_PNP_ID(0x0A03), which is 0x0A0341D0; UID tells apart devices that
   share a HID. */
typedef struct ACPI_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
} ACPI_HID_DEVICE_PATH;

/* The address field has a fixed 32 bytes however short the address is. With 4 + 32 + 1 = 37 bytes,
   the node after this one starts at an odd distance from it. */
typedef struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 MacAddress[32];
  UINT8 IfType;
} MAC_ADDR_DEVICE_PATH;

/* Without packing the 8-byte fields would round the size up from 42 to 48, and a Length taken from
   sizeof would put the next node 6 bytes too far on. */
typedef struct __attribute__((packed)) HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  /* SignatureType says how to read this: a 32-bit MBR signature in the first bytes, or the GUID of
     a GPT partition. */
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
} HARDDRIVE_DEVICE_PATH;

/* sizeof counts a single character, so compute a node's length from the offset of PathName: "A"
   with its NUL takes 4 + 2 * 2 = 8 bytes. */
typedef struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1]; /* NUL-terminated, as long as the node's length says */
} FILEPATH_DEVICE_PATH;

typedef struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

/* Node lengths are often taken from sizeof, so padding in any of these structures would corrupt
   the paths built from them. */
_Static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path header");
_Static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
_Static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24, "memory-mapped node");
_Static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node");
_Static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8, "controller node");
_Static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
_Static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37, "MAC address node");
_Static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");
_Static_assert(OFFSET_OF(FILEPATH_DEVICE_PATH, PathName) == 4, "file path node");
_Static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node");

/* The length counts the header too and is stored low byte first: 0x2A, 0x00 is 42. Reading it by
   bytes needs no alignment. */
static inline UINTN DevicePathNodeLength(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (UINTN)Node->Length[0] | (UINTN)Node->Length[1] << 8;
}

/* Only the low 16 bits are kept: a Length of 0x10004 is stored as 4. */
static inline VOID SetDevicePathNodeLength(EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  Node->Length[0] = (UINT8)Length;
  Node->Length[1] = (UINT8)(Length >> 8);
}

/* Test for the end before stepping, as nothing here stops at it. A node whose length is 0 yields
   itself, so a walk would not advance. */
static inline EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevicePathNodeLength(Node));
}

/* True for the end of an instance as well as for the end of the path. */
static inline BOOLEAN IsDevicePathEndType(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE;
}

/* The end of the whole path (an end of one instance is not). */
static inline BOOLEAN IsDevicePathEnd(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  return IsDevicePathEndType(Node) && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

/* Writes exactly the 4 bytes of a header, so a path buffer needs that much room after its last
   node. */
static inline VOID SetDevicePathEndNode(EFI_DEVICE_PATH_PROTOCOL *Node) {
  Node->Type = END_DEVICE_PATH_TYPE;
  Node->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

/* Fills in a node's header: Type, SubType and Length. */
static inline VOID SetDevicePathNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  SetDevicePathNodeLength(Node, Length);
}

#endif
