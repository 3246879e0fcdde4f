// PCD_TOKEN_PROTOCOL: every configuration operation, by global token number and by
// (token-space GUID, Ex token number). Its Ex members are the EFI_PCD_PROTOCOL ones.
#pragma once

#include "platform/PcdProtocol.h"

// 11B34006-D85B-4D0A-A290-D5A571310EF7
#define PCD_TOKEN_PROTOCOL_GUID_INIT \
  { \
    0x11B34006, 0xD85B, 0x4D0A, { 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7 } \
  }

// The types from here on differ from their Ex counterparts only in lacking the leading Guid;
// TokenNumber is the global number. A getter returns the value itself, which leaves no room for a
// status.
typedef UINT8(EFIAPI *PCD_GET_8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET_16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET_32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET_64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_PTR)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOL)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_SET_8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_64)(UINTN TokenNumber, UINT64 Value);
// The size is passed by pointer because it is also an output: when it exceeds what the token can
// hold, the call fails and stores the maximum there.
typedef EFI_STATUS(EFIAPI *PCD_SET_PTR)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_BOOL)(UINTN TokenNumber, BOOLEAN Value);

// Slots come in groups: SetSku, seven getters by number, the same seven by space, six setters by
// number, the same six by space, then four shared members. That is 1 + 7 + 7 + 6 + 6 + 4 = 31
// pointers.
struct PCD_TOKEN_PROTOCOL {
  PCD_SET_SKU SetSku;
  PCD_GET_8 Get8;
  PCD_GET_16 Get16;
  PCD_GET_32 Get32;
  PCD_GET_64 Get64;
  PCD_GET_PTR GetPtr;
  PCD_GET_BOOL GetBool;
  PCD_GET_SIZE GetSize;
  // Each getter by space lies seven slots, 56 bytes, after its twin by number: Get8 at 0x08,
  // Get8InSpace at 0x40.
  PCD_GET_EX_8 Get8InSpace;
  PCD_GET_EX_16 Get16InSpace;
  PCD_GET_EX_32 Get32InSpace;
  PCD_GET_EX_64 Get64InSpace;
  PCD_GET_EX_PTR GetPtrInSpace;
  PCD_GET_EX_BOOL GetBoolInSpace;
  PCD_GET_EX_SIZE GetSizeInSpace;
  PCD_SET_8 Set8;
  PCD_SET_16 Set16;
  PCD_SET_32 Set32;
  PCD_SET_64 Set64;
  PCD_SET_PTR SetPtr;
  PCD_SET_BOOL SetBool;
  PCD_SET_EX_8 Set8InSpace;
  PCD_SET_EX_16 Set16InSpace;
  PCD_SET_EX_32 Set32InSpace;
  PCD_SET_EX_64 Set64InSpace;
  PCD_SET_EX_PTR SetPtrInSpace;
  PCD_SET_EX_BOOL SetBoolInSpace;
  // The last four members have no twin by number, since a null Guid already selects global
  // numbers.
  PCD_CALLBACK_ON_SET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};
// The checks pin the first and last slot of each getter and setter group, so the order inside a
// group has to be kept by hand.
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Get8) == 0x08);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, GetSize) == 0x38);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Get8InSpace) == 0x40);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, GetSizeInSpace) == 0x70);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Set8) == 0x78);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, SetBool) == 0xA0);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, Set8InSpace) == 0xA8);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, SetBoolInSpace) == 0xD0);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, CallbackOnSet) == 0xD8);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, CancelCallback) == 0xE0);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, GetNextToken) == 0xE8);
static_assert(OFFSET_OF(PCD_TOKEN_PROTOCOL, GetNextTokenSpace) == 0xF0);
static_assert(sizeof(PCD_TOKEN_PROTOCOL) == 31 * 8);
