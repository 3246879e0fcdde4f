// EFI_PCD_PROTOCOL: the token-space qualified configuration interface, and the set
// callback type that every configuration interface shares.
#pragma once

#include "platform/Uefi.h"

// 13A3F0F6-264A-3EF0-F2E0-DEC512342F34
#define EFI_PCD_PROTOCOL_GUID_INIT \
  { \
    0x13A3F0F6, 0x264A, 0x3EF0, { 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34 } \
  }

// Called before a token is stored, with the value about to be stored (which it may
// change). CallBackGuid is null and CallBackToken the global number for a write by
// number; otherwise the writer's token space and the Ex token number.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                                UINTN TokenDataSize);

typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *PCD_GET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_EX_PTR)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_EX_BOOL)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_PTR)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_BOOL)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// Guid null: TokenNumber is a global token number.
typedef EFI_STATUS(EFIAPI *PCD_CALLBACK_ON_SET)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// Guid null: the default token space, walked by global token number.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN_SPACE)(const EFI_GUID **Guid);

struct EFI_PCD_PROTOCOL {
  PCD_SET_SKU SetSku;
  PCD_GET_EX_8 Get8;
  PCD_GET_EX_16 Get16;
  PCD_GET_EX_32 Get32;
  PCD_GET_EX_64 Get64;
  PCD_GET_EX_PTR GetPtr;
  PCD_GET_EX_BOOL GetBool;
  PCD_GET_EX_SIZE GetSize;
  PCD_SET_EX_8 Set8;
  PCD_SET_EX_16 Set16;
  PCD_SET_EX_32 Set32;
  PCD_SET_EX_64 Set64;
  PCD_SET_EX_PTR SetPtr;
  PCD_SET_EX_BOOL SetBool;
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, SetSku) == 0x00);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, Get8) == 0x08);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, GetSize) == 0x38);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, Set8) == 0x40);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, SetBool) == 0x68);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, CallbackOnSet) == 0x70);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, CancelCallback) == 0x78);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, GetNextToken) == 0x80);
static_assert(OFFSET_OF(EFI_PCD_PROTOCOL, GetNextTokenSpace) == 0x88);
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * 8);
