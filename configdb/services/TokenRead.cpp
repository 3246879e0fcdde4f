/*
 * Forwards typed reads to shared database readers, passing scalar widths in bytes and casting
 * narrower results down to the return type; the plain members hand on a global token number, the
 * InSpace ones a GUID with an Ex token number.
 */
#include "configdb/services/TokenRead.h"
#include "configdb/database/DataTokenRead.h"

UINT8 EFIAPI Get8(UINTN TokenNumber) { return (UINT8)ReadDataTokenValue(TokenNumber, 1); }
UINT16 EFIAPI Get16(UINTN TokenNumber) { return (UINT16)ReadDataTokenValue(TokenNumber, 2); }
UINT32 EFIAPI Get32(UINTN TokenNumber) { return (UINT32)ReadDataTokenValue(TokenNumber, 4); }
UINT64 EFIAPI Get64(UINTN TokenNumber) { return ReadDataTokenValue(TokenNumber, 8); }
VOID *EFIAPI GetPtr(UINTN TokenNumber) { return LocateTokenValue(TokenNumber, 0); }
// The stored byte as it is, not reduced to 0 or 1.
BOOLEAN EFIAPI GetBool(UINTN TokenNumber) { return (BOOLEAN)ReadDataTokenValue(TokenNumber, 1); }
UINTN EFIAPI GetSize(UINTN TokenNumber) { return GetTokenSize(TokenNumber); }

UINT8 EFIAPI Get8InSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (UINT8)ReadExTokenValue(Guid, TokenNumber, 1);
}
UINT16 EFIAPI Get16InSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (UINT16)ReadExTokenValue(Guid, TokenNumber, 2);
}
UINT32 EFIAPI Get32InSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (UINT32)ReadExTokenValue(Guid, TokenNumber, 4);
}
UINT64 EFIAPI Get64InSpace(const EFI_GUID *Guid, UINTN TokenNumber) { return ReadExTokenValue(Guid, TokenNumber, 8); }
VOID *EFIAPI GetPtrInSpace(const EFI_GUID *Guid, UINTN TokenNumber) { return LocateExTokenValue(Guid, TokenNumber, 0); }
BOOLEAN EFIAPI GetBoolInSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  return (BOOLEAN)ReadExTokenValue(Guid, TokenNumber, 1);
}
UINTN EFIAPI GetSizeInSpace(const EFI_GUID *Guid, UINTN TokenNumber) {
  // GetTokenSize takes a global token number, so the pair is resolved to one first. The cast keeps
  // only the low 32 bits of the Ex number: 0x100000001 is looked up as 1 and gives that token's
  // size.
  return GetTokenSize(FindExToken(Guid, (UINT32)TokenNumber));
}
