#include "configdb/services/TokenWrite.h"
#include "configdb/database/Database.h"
#include "configdb/services/HiiVariableWrite.h"
#include "configdb/services/SetCallbacks.h"

// Largest value token N can hold: its MaxSize, or its width when it has no SIZE_PAIR.
static UINTN TokenCapacity(UINTN TokenNumber) {
  UINTN MaxSize;
  GetPointerTokenSize(TokenNumber - 1, &MaxSize);
  return MaxSize;
}

// The store of WriteTokenValue, under DatabaseLock.
static EFI_STATUS StoreTokenValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  PCD_DB_IMAGE *Image = TokenImage(TokenNumber);
  LOCAL_TOKEN_WORD Word = TokenWord(TokenNumber);
  UINT8 *Location = ImageBytes(Image) + TokenOffset(Word);
  switch (TokenKind(Word)) {
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: {
      SIZE_PAIR *Pair = TokenSizePair(TokenNumber);
      UINT16 OldSize = Pair != NULL ? Pair->CurrentSize : 0;
      if (IsPointer && !SetPointerTokenSize(TokenNumber - 1, Size)) {
        return EFI_INVALID_PARAMETER;
      }
      HII_VALUE_DESC *Hii = (HII_VALUE_DESC *)Location;
      EFI_GUID VendorGuid;
      CopyImageGuid(Image, Hii->VariableGuidIndex, &VendorGuid);
      EFI_STATUS Status = WriteHiiBackedValue(&VendorGuid, (CHAR16 *)(StringPool(Image) + Hii->VariableNameOffset),
                                              Hii->VariableAttributes, Data, *Size, Hii->VariableOffset);
      // A write that could not even be prepared leaves the token as it was.
      if (Status == EFI_OUT_OF_RESOURCES && Pair != NULL) {
        Pair->CurrentSize = OldSize;
      }
      return Status;
    }
    case TOKEN_KIND_DATA:
      if (IsPointer) {
        break;
      }
      // Size equals the token's size here, 1, 2, 4 or 8 for a fixed-width token; a
      // pointer-class data token may hold another length, which no scalar path stores.
      if (*Size != 1 && *Size != 2 && *Size != 4 && *Size != 8) {
        return EFI_NOT_FOUND;
      }
      CopyMem(Location, Data, *Size);
      return EFI_SUCCESS;
    case TOKEN_KIND_STRING: Location = StringPool(Image) + ((STRING_VALUE_DESC *)Location)->StringOffset; break;
    case TOKEN_KIND_VPD: return EFI_INVALID_PARAMETER;
    default: return EFI_NOT_FOUND;
  }
  // Pointer data and strings of either form: the recorded length never exceeds MaxSize.
  if (!SetPointerTokenSize(TokenNumber - 1, Size)) {
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Location, Data, *Size);
  return EFI_SUCCESS;
}

EFI_STATUS WriteTokenValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN IsPointer) {
  if (!IsValidTokenNumber(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  if (IsPointer) {
    UINTN MaxSize = TokenCapacity(TokenNumber);
    if (*Size > MaxSize) {
      *Size = MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (*Size != GetTokenSize(TokenNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  // An Ex token's callbacks ran in WriteTokenValueInSpace; by number it runs none.
  if (IsNonExToken(TokenNumber)) {
    RunSetCallbacks(0, NULL, TokenNumber, Data, *Size);
  }
  AcquireLock(&DatabaseLock);
  EFI_STATUS Status = StoreTokenValue(TokenNumber, Data, Size, IsPointer);
  ReleaseLock(&DatabaseLock);
  return Status;
}

EFI_STATUS WriteTokenValueInSpace(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size,
                                  BOOLEAN IsPointer) {
  UINTN TokenNumber = FindExToken(Guid, (UINT32)ExTokenNumber);
  RunSetCallbacks((UINT32)ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return WriteTokenValue(TokenNumber, Data, Size, IsPointer);
}

EFI_STATUS WriteTokenScalar(UINTN TokenNumber, VOID *Value, UINTN Width) {
  return WriteTokenValue(TokenNumber, Value, &Width, /*IsPointer=*/FALSE);
}

EFI_STATUS WriteTokenScalarInSpace(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Value, UINTN Width) {
  return WriteTokenValueInSpace(ExTokenNumber, Guid, Value, &Width, /*IsPointer=*/FALSE);
}

// Each scalar member hands the address of its own Value, so the callbacks see and may
// change the copy that is then stored.
EFI_STATUS EFIAPI Set8(UINTN TokenNumber, UINT8 Value) { return WriteTokenScalar(TokenNumber, &Value, 1); }
EFI_STATUS EFIAPI Set16(UINTN TokenNumber, UINT16 Value) { return WriteTokenScalar(TokenNumber, &Value, 2); }
EFI_STATUS EFIAPI Set32(UINTN TokenNumber, UINT32 Value) { return WriteTokenScalar(TokenNumber, &Value, 4); }
EFI_STATUS EFIAPI Set64(UINTN TokenNumber, UINT64 Value) { return WriteTokenScalar(TokenNumber, &Value, 8); }
EFI_STATUS EFIAPI SetPtr(UINTN TokenNumber, UINTN *ValueSize, VOID *Buffer) {
  return WriteTokenValue(TokenNumber, Buffer, ValueSize, /*IsPointer=*/TRUE);
}
EFI_STATUS EFIAPI SetBool(UINTN TokenNumber, BOOLEAN Value) { return WriteTokenScalar(TokenNumber, &Value, 1); }

EFI_STATUS EFIAPI Set8InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value) {
  return WriteTokenScalarInSpace(TokenNumber, Guid, &Value, 1);
}
EFI_STATUS EFIAPI Set16InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value) {
  return WriteTokenScalarInSpace(TokenNumber, Guid, &Value, 2);
}
EFI_STATUS EFIAPI Set32InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value) {
  return WriteTokenScalarInSpace(TokenNumber, Guid, &Value, 4);
}
EFI_STATUS EFIAPI Set64InSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value) {
  return WriteTokenScalarInSpace(TokenNumber, Guid, &Value, 8);
}
EFI_STATUS EFIAPI SetPtrInSpace(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *ValueSize, VOID *Buffer) {
  return WriteTokenValueInSpace(TokenNumber, Guid, Buffer, ValueSize, /*IsPointer=*/TRUE);
}
EFI_STATUS EFIAPI SetBoolInSpace(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value) {
  return WriteTokenScalarInSpace(TokenNumber, Guid, &Value, 1);
}
