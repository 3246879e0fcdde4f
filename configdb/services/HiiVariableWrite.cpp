/*
 * Writes one token's value into a UEFI variable by rebuilding the whole variable, since
 * SetVariable replaces all of its data. WriteHiiBackedValue probes the size, fills a buffer with
 * the old content or with the tokens' defaults, lays the new value over it and stores the result.
 * For a missing variable BuildDefaultVariable runs twice: once without a buffer to measure, once
 * to fill.
 */
#include "configdb/services/HiiVariableWrite.h"
#include "configdb/database/ConfigDriverGlobals.h"
#include "configdb/database/Database.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"

#define DEFAULT_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

static UINTN Larger(UINTN Left, UINTN Right) { return Left > Right ? Left : Right; }

VOID BuildDefaultVariable(const EFI_GUID *VariableGuid, const CHAR16 *VariableName, UINTN *Size, UINT8 *Buffer) {
  *Size = 0;
  for (UINTN TokenNumber = 1; TokenNumber <= Database.TotalTokenCount; TokenNumber++) {
    LOCAL_TOKEN_WORD Word = TokenWord(TokenNumber);
    if ((Word & TOKEN_HII_BIT) == 0) {
      continue;
    }
    PCD_DB_IMAGE *Image = TokenImage(TokenNumber);
    HII_VALUE_DESC *Hii = (HII_VALUE_DESC *)(ImageBytes(Image) + TokenOffset(Word));
    if (!CompareGuid(GuidList(Image) + Hii->VariableGuidIndex, VariableGuid) ||
        StrCmp((CHAR16 *)(StringPool(Image) + Hii->VariableNameOffset), VariableName) != 0) {
      continue;
    }
    // The size is the furthest end, not a sum: 4 bytes at offset 0 and 2 bytes at offset 8 give
    // 10, and bytes 4 to 7 keep what the buffer held.
    UINTN Width = GetTokenSize(TokenNumber);
    *Size = Larger(*Size, Hii->VariableOffset + Width);
    if (Buffer != NULL) {
      UINT8 *Default = ImageBytes(Image) + Hii->DefaultDataOffset;
      // Bit 28 with bit 31: the default lies in the string pool, as validation checked it.
      if ((Word & TOKEN_KIND_STRING) != 0) {
        Default = StringPool(Image) + ReadUnaligned32(Default);
      }
      CopyMem(Buffer + Hii->VariableOffset, Default, Width);
    }
  }
}

EFI_STATUS WriteHiiBackedValue(EFI_GUID *VariableGuid, CHAR16 *VariableName, UINT32 Attributes, const VOID *Data,
                               UINTN DataSize, UINT16 VariableOffset) {
  UINTN VarSize = 0;
  // With size 0, an existing variable answers EFI_BUFFER_TOO_SMALL and leaves its length in
  // VarSize.
  EFI_STATUS Status = RuntimeServices->GetVariable(VariableName, VariableGuid, NULL, &VarSize, NULL);
  UINTN NewSize = VarSize;
  UINT32 OldAttributes = DEFAULT_VARIABLE_ATTRIBUTES;
  if (Status == EFI_NOT_FOUND) {
    BuildDefaultVariable(VariableGuid, VariableName, &NewSize, NULL);
  } else if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // The written token is among the variable's tokens, so a new variable already has
  // room for it; an existing one grows to take it.
  NewSize = Larger(NewSize, VariableOffset + DataSize);
  // Zeroed, so that no pool contents reach the variable through a gap before the value.
  UINT8 *Buffer = (UINT8 *)AllocateZeroPool(NewSize);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Status == EFI_NOT_FOUND) {
    // Recomputes VarSize from zero; NewSize, which sized the buffer, stays as it was.
    BuildDefaultVariable(VariableGuid, VariableName, &VarSize, Buffer);
  } else {
    Status = RuntimeServices->GetVariable(VariableName, VariableGuid, &OldAttributes, &VarSize, Buffer);
    if (EFI_ERROR(Status)) {
      FreePool(Buffer);
      return Status;
    }
  }
  // Must follow the fill above, or old or default bytes would overwrite the new value.
  CopyMem(Buffer + VariableOffset, Data, DataSize);
  Status = RuntimeServices->SetVariable(VariableName, VariableGuid, Attributes != 0 ? Attributes : OldAttributes,
                                        NewSize, Buffer);
  FreePool(Buffer);
  return Status;
}
