#include "configdb/database/ConfigDriverGlobals.h"
#include "configdb/database/Database.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"

EFI_STATUS ReadHiiVariable(EFI_GUID *VendorGuid, CHAR16 *Name, VOID **Buffer, UINTN *Size) {
  *Buffer = NULL;
  *Size = 0;
  UINTN DataSize = 0;
  EFI_STATUS Status = RuntimeServices->GetVariable(Name, VendorGuid, NULL, &DataSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  VOID *Data = AllocatePool(DataSize);
  if (Data == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = RuntimeServices->GetVariable(Name, VendorGuid, NULL, &DataSize, Data);
  if (Status != EFI_SUCCESS) {
    FreePool(Data);  // a buffer that no caller would release
    return Status;
  }
  *Buffer = Data;
  *Size = DataSize;
  return Status;
}

// Overwrites the cached value of HII-backed token N at Value with the bytes at the
// token's offset in its variable, when the variable can be read and holds ReadSize
// bytes there. A pointer read (ReadSize 0) copies up to MaxSize bytes; a fixed-width
// read copies ReadSize bytes, but never more than the token's storage holds.
static VOID RefreshHiiValue(UINTN TokenNumber, PCD_DB_IMAGE *Image, const HII_VALUE_DESC *Desc, UINT8 *Value,
                            UINTN ReadSize) {
  VOID *Data;
  UINTN DataSize;
  EFI_GUID VendorGuid;
  CopyImageGuid(Image, Desc->VariableGuidIndex, &VendorGuid);
  EFI_STATUS Status =
      ReadHiiVariable(&VendorGuid, (CHAR16 *)(StringPool(Image) + Desc->VariableNameOffset), &Data, &DataSize);
  if (Status != EFI_SUCCESS || Data == NULL) {
    return;
  }
  UINTN Offset = Desc->VariableOffset;
  if (DataSize >= Offset + ReadSize) {
    UINTN Storage;
    GetPointerTokenSize(TokenNumber - 1, &Storage);
    UINTN Limit = ReadSize == 0 ? DataSize - Offset : ReadSize;
    CopyMem(Value, (UINT8 *)Data + Offset, Storage < Limit ? Storage : Limit);
  }
  FreePool(Data);
}

VOID *LocateTokenValue(UINTN TokenNumber, UINTN ReadSize) {
  if (!IsValidTokenNumber(TokenNumber)) {
    return NULL;
  }
  AcquireLock(&DatabaseLock);
  PCD_DB_IMAGE *Image = TokenImage(TokenNumber);
  LOCAL_TOKEN_WORD Word = TokenWord(TokenNumber);
  UINT8 *Location = ImageBytes(Image) + TokenOffset(Word);
  UINT8 *Value = NULL;
  switch (TokenKind(Word)) {
    case TOKEN_KIND_DATA: Value = Location; break;
    case TOKEN_KIND_STRING: Value = StringPool(Image) + ReadUnaligned32(Location); break;
    case TOKEN_KIND_VPD: Value = (UINT8 *)(UINTN)(UINT32)(VPD_REGION_BASE + ReadUnaligned32(Location)); break;
    case TOKEN_KIND_HII:
    case TOKEN_KIND_HII_STRING: {
      const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)Location;
      Value = ImageBytes(Image) + Desc->DefaultDataOffset;
      if (TokenKind(Word) == TOKEN_KIND_HII_STRING) {
        Value = StringPool(Image) + ReadUnaligned32(Value);
      }
      RefreshHiiValue(TokenNumber, Image, Desc, Value, ReadSize);
      break;
    }
    default: break;
  }
  ReleaseLock(&DatabaseLock);
  return Value;
}

VOID *LocateExTokenValue(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN ReadSize) {
  return LocateTokenValue(FindExToken(Guid, (UINT32)ExTokenNumber), ReadSize);
}

// The Width bytes at Value, cut at the end of token N's image when Value lies inside it
// or at its end (an empty buffer may).
static UINT64 ReadValueBytes(UINTN TokenNumber, const UINT8 *Value, UINTN Width) {
  if (Value == NULL) {
    return 0;
  }
  UINTN Start = (UINTN)ImageBytes(TokenImage(TokenNumber));
  UINTN End = Start + TokenImageExtent(TokenNumber);
  UINTN At = (UINTN)Value;
  if (At >= Start && At <= End && Width > End - At) {
    Width = End - At;
  }
  UINT64 Result = 0;
  CopyMem(&Result, Value, Width <= sizeof(Result) ? Width : sizeof(Result));
  return Result;
}

UINT64 ReadTokenValue(UINTN TokenNumber, UINTN Width) {
  return ReadValueBytes(TokenNumber, (const UINT8 *)LocateTokenValue(TokenNumber, Width), Width);
}

UINT64 ReadExTokenValue(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN Width) {
  return ReadTokenValue(FindExToken(Guid, (UINT32)ExTokenNumber), Width);
}
