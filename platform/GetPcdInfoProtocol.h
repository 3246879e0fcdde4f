// EFI_GET_PCD_INFO_PROTOCOL: type, size and name of a token named by token space and Ex
// number, and the SKU in force; with the EFI_PCD_INFO record that the info members fill.
#pragma once

#include "platform/Uefi.h"

// FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E
#define EFI_GET_PCD_INFO_PROTOCOL_GUID_INIT \
  { \
    0xFD0F4478, 0x0EFD, 0x461D, { 0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E } \
  }

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8 = 0,
  EFI_PCD_TYPE_16 = 1,
  EFI_PCD_TYPE_32 = 2,
  EFI_PCD_TYPE_64 = 3,
  EFI_PCD_TYPE_BOOL = 4,
  EFI_PCD_TYPE_PTR = 5,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  // "Space.Token" in a pool buffer that the caller owns from then on, or null.
  CHAR8 *PcdName;
};
static_assert(OFFSET_OF(EFI_PCD_INFO, PcdSize) == 8);
static_assert(OFFSET_OF(EFI_PCD_INFO, PcdName) == 16);
static_assert(sizeof(EFI_PCD_INFO) == 24);

// Guid null: TokenNumber is a global token number. TokenNumber 0 in a space: the
// space's name alone.
typedef EFI_STATUS(EFIAPI *PCD_GET_INFO_EX)(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *PCD_GET_SKU)();

struct EFI_GET_PCD_INFO_PROTOCOL {
  PCD_GET_INFO_EX GetInfo;
  PCD_GET_SKU GetSku;
};
static_assert(OFFSET_OF(EFI_GET_PCD_INFO_PROTOCOL, GetSku) == 8);
static_assert(sizeof(EFI_GET_PCD_INFO_PROTOCOL) == 16);
