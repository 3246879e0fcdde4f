// The set members of the configuration protocols and the write path behind them.
#pragma once

#include "platform/PcdTokenProtocol.h"

// Scalar and pointer set members by global token number; the InSpace forms by
// (Guid, Ex token number, low 32 bits).
EFI_STATUS EFIAPI Set8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI Set16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI Set32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI Set64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI SetPtr(UINTN TokenNumber, UINTN *ValueSize, VOID *Buffer);
EFI_STATUS EFIAPI SetBool(UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS EFIAPI Set8InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
EFI_STATUS EFIAPI Set16InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
EFI_STATUS EFIAPI Set32InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
EFI_STATUS EFIAPI Set64InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *ValueSize, VOID *Buffer);
EFI_STATUS EFIAPI SetBoolInSpace(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

// Writes the Width bytes at Value (which the set callbacks may change first) to token N.
EFI_STATUS WriteTokenScalar(UINTN TokenNumber, VOID *Value, UINTN Width);
EFI_STATUS WriteTokenScalarInSpace(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Value, UINTN Width);

// Checks *Size against token N (its size, or for IsPointer its capacity, written back
// through Size when exceeded), runs the callbacks of a non-Ex token, then stores Data
// under DatabaseLock into the image, the string pool or the token's variable.
// EFI_NOT_FOUND for a number outside the database and a kind without a value location;
// EFI_INVALID_PARAMETER for a refused size and a read-only (VPD) token.
EFI_STATUS WriteTokenValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer);
// Runs the callbacks of (Guid, ExTokenNumber) before any check, then WriteTokenValue.
EFI_STATUS WriteTokenValueInSpace(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size,
                                  BOOLEAN IsPointer);
