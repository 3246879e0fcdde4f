// The read members of the configuration protocols: fixed-width, pointer and size reads
// by global token number and by (token-space GUID, Ex token number).
#pragma once

#include "platform/PcdTokenProtocol.h"

// By global token number. A token number outside the database, or a token whose kind
// has no value location, reads as 0 (GetPtr: null; GetSize: 0).
UINT8 EFIAPI Get8(UINTN TokenNumber);
UINT16 EFIAPI Get16(UINTN TokenNumber);
UINT32 EFIAPI Get32(UINTN TokenNumber);
UINT64 EFIAPI Get64(UINTN TokenNumber);
VOID *EFIAPI GetPtr(UINTN TokenNumber);
BOOLEAN EFIAPI GetBool(UINTN TokenNumber);
UINTN EFIAPI GetSize(UINTN TokenNumber);

// By (Guid, Ex token number, low 32 bits). A null Guid or an unknown pair reads as 0.
UINT8 EFIAPI Get8InSpace(const EFI_GUID *Guid, UINTN TokenNumber);
UINT16 EFIAPI Get16InSpace(const EFI_GUID *Guid, UINTN TokenNumber);
UINT32 EFIAPI Get32InSpace(const EFI_GUID *Guid, UINTN TokenNumber);
UINT64 EFIAPI Get64InSpace(const EFI_GUID *Guid, UINTN TokenNumber);
VOID *EFIAPI GetPtrInSpace(const EFI_GUID *Guid, UINTN TokenNumber);
BOOLEAN EFIAPI GetBoolInSpace(const EFI_GUID *Guid, UINTN TokenNumber);
UINTN EFIAPI GetSizeInSpace(const EFI_GUID *Guid, UINTN TokenNumber);
