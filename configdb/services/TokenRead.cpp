#include "configdb/services/TokenRead.h"
#include "configdb/database/Database.h"

UINTN ExTokenOf(const EFI_GUID *Guid, UINTN ExTokenNumber) {
  return Guid == NULL ? 0 : FindExToken(Guid, (UINT32)ExTokenNumber);
}

// The read paths hand back null for numbers that name no token; those read as 0.
static UINT64 ReadValue(const VOID *Value, UINTN Width) {
  UINT64 Result = 0;
  if (Value != NULL) {
    CopyMem(&Result, Value, Width);
  }
  return Result;
}

static UINT64 ReadToken(UINTN TokenNumber, UINTN Width) {
  return ReadValue(LocateTokenValue(TokenNumber, Width), Width);
}

static UINT64 ReadExToken(const EFI_GUID *Guid, UINTN TokenNumber, UINTN Width) {
  return ReadValue(LocateTokenValue(ExTokenOf(Guid, TokenNumber), Width), Width);
}

UINT8 EFIAPI Get8(UINTN TokenNumber) { return (UINT8)ReadToken(TokenNumber, 1); }
UINT16 EFIAPI Get16(UINTN TokenNumber) { return (UINT16)ReadToken(TokenNumber, 2); }
UINT32 EFIAPI Get32(UINTN TokenNumber) { return (UINT32)ReadToken(TokenNumber, 4); }
UINT64 EFIAPI Get64(UINTN TokenNumber) { return ReadToken(TokenNumber, 8); }
VOID *EFIAPI GetPtr(UINTN TokenNumber) { return LocateTokenValue(TokenNumber, 0); }
// The stored byte as it is, not reduced to 0 or 1.
BOOLEAN EFIAPI GetBool(UINTN TokenNumber) { return (BOOLEAN)ReadToken(TokenNumber, 1); }
UINTN EFIAPI GetSize(UINTN TokenNumber) { return GetTokenSize(TokenNumber); }

UINT8 EFIAPI Get8InSpace(const EFI_GUID *Guid, UINTN TokenNumber) { return (UINT8)ReadExToken(Guid, TokenNumber, 1); }
UINT16 EFIAPI Get16InSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (UINT16)ReadExToken(Guid, TokenNumber, 2);
}
UINT32 EFIAPI Get32InSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (UINT32)ReadExToken(Guid, TokenNumber, 4);
}
UINT64 EFIAPI Get64InSpace(const EFI_GUID *Guid, UINTN TokenNumber) { return ReadExToken(Guid, TokenNumber, 8); }
VOID *EFIAPI GetPtrInSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return LocateTokenValue(ExTokenOf(Guid, TokenNumber), 0);
}
BOOLEAN EFIAPI GetBoolInSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (BOOLEAN)ReadExToken(Guid, TokenNumber, 1);
}
UINTN EFIAPI GetSizeInSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return GetTokenSize(ExTokenOf(Guid, TokenNumber));
}
