// EFI_LOAD_FILE_PROTOCOL and EFI_LOAD_FILE2_PROTOCOL (one layout): a device that hands
// out a file for a device path, from which LoadImage reads an image.
#pragma once

#include "platform/DevicePath.h"

// 56EC3091-954C-11D2-8E3F-00A0C969723B
#define EFI_LOAD_FILE_PROTOCOL_GUID_INIT \
  { \
    0x56EC3091, 0x954C, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }
// 4006C0C1-FCB3-403E-996D-4A6C8724E06D
#define EFI_LOAD_FILE2_PROTOCOL_GUID_INIT \
  { \
    0x4006C0C1, 0xFCB3, 0x403E, { 0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D } \
  }

struct EFI_LOAD_FILE_PROTOCOL;
// With a null Buffer or a too small *BufferSize: EFI_BUFFER_TOO_SMALL and the size needed.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE)(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                          BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);
