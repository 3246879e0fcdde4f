// Set callbacks: per-token lists of functions called before a token is stored.
#pragma once

#include "base/BaseLib.h"
#include "platform/PcdProtocol.h"

// One registration. A function occurs at most once in a token's list; the list is in
// registration order.
struct SET_CALLBACK_NODE {
  LIST_ENTRY Link;
  EFI_PCD_PROTOCOL_CALLBACK Function;
};
static_assert(sizeof(SET_CALLBACK_NODE) == 24);

// Guid null: TokenNumber is a global token number; otherwise an Ex token number (low 32
// bits) in the space Guid. EFI_INVALID_PARAMETER for a null CallBackFunction,
// EFI_NOT_FOUND when the number names no token, EFI_OUT_OF_RESOURCES when no node can
// be allocated. Registering a function twice leaves one registration.
EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);
// As CallbackOnSet; EFI_INVALID_PARAMETER also when the function is not registered.
EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction);

// The workers of the two members, called with DatabaseLock held.
EFI_STATUS AddSetCallback(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK Function);
EFI_STATUS RemoveSetCallback(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK Function);

// Calls every callback of token N, in list order, with (Guid, ExTokenNumber) when Guid
// is given, else (null, N), and the value about to be stored. Called without the lock;
// the callbacks may register, cancel (themselves included) and set tokens. Nothing
// happens for a number outside the database.
VOID RunSetCallbacks(UINT32 ExTokenNumber, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size);
