// PCD_TOKEN_INFO_PROTOCOL: token information by global number and by (token space, Ex
// number), and the SKU in force. Its last two members are EFI_GET_PCD_INFO_PROTOCOL's.
#pragma once

#include "platform/GetPcdInfoProtocol.h"

// 5BE40F57-FA68-4610-BBBF-E9C5FCDAD365
#define PCD_TOKEN_INFO_PROTOCOL_GUID_INIT \
  { \
    0x5BE40F57, 0xFA68, 0x4610, { 0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65 } \
  }

typedef EFI_STATUS(EFIAPI *PCD_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);

struct PCD_TOKEN_INFO_PROTOCOL {
  PCD_GET_INFO GetInfo;
  PCD_GET_INFO_EX GetInfoInSpace;
  PCD_GET_SKU GetSku;
};
static_assert(OFFSET_OF(PCD_TOKEN_INFO_PROTOCOL, GetInfoInSpace) == 8);
static_assert(OFFSET_OF(PCD_TOKEN_INFO_PROTOCOL, GetSku) == 16);
static_assert(sizeof(PCD_TOKEN_INFO_PROTOCOL) == 24);
