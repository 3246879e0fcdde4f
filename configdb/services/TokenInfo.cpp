#include "configdb/services/TokenInfo.h"
#include "configdb/database/Database.h"
#include "platform/Pool.h"

static EFI_PCD_TYPE TokenType(LOCAL_TOKEN_WORD Word) {
  switch (TokenSizeClass(Word)) {
    case 0: return EFI_PCD_TYPE_PTR;
    case 1: return (Word & TOKEN_BOOLEAN_BIT) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case 2: return EFI_PCD_TYPE_16;
    case 4: return EFI_PCD_TYPE_32;
    case 8: return EFI_PCD_TYPE_64;
    default: return EFI_PCD_TYPE_8;
  }
}

// SpaceOnly: the space's name of the token, type 8 and size 0.
static VOID FillInfo(EFI_PCD_INFO *PcdInfo, BOOLEAN SpaceOnly, BOOLEAN InPeiImage, UINTN TokenNumber) {
  PcdInfo->PcdType = SpaceOnly ? EFI_PCD_TYPE_8 : TokenType(TokenWord(TokenNumber));
  PcdInfo->PcdSize = SpaceOnly ? 0 : GetTokenSize(TokenNumber);
  PcdInfo->PcdName = BuildTokenName(SpaceOnly, InPeiImage, TokenNumber);
}

CHAR8 *BuildTokenName(BOOLEAN SpaceOnly, BOOLEAN InPeiImage, UINTN TokenNumber) {
  PCD_DB_IMAGE *Image = ImageView(InPeiImage)->Image;
  if (Image->NameIndexOffset == 0) {
    return NULL;
  }
  // Each image's name index starts at its own first token: with 100 PEI tokens, global token 101
  // is position 0 in the DXE index. A PEI number looked up there, such as 40, wraps to a huge
  // unsigned value and fails the range check below.
  UINTN Position = InPeiImage ? TokenNumber - 1 : TokenNumber - 1 - Database.View[PEI_IMAGE].TokenCount;
  // An Ex entry may name a token of the other image; its name is not in this index.
  if (Position >= Image->TokenCount) {
    return NULL;
  }
  TOKEN_NAME_ENTRY *Entry = (TOKEN_NAME_ENTRY *)(ImageBytes(Image) + Image->NameIndexOffset) + Position;
  const CHAR8 *Space = (const CHAR8 *)StringPool(Image) + Entry->SpaceNameOffset;
  const CHAR8 *Token = (const CHAR8 *)StringPool(Image) + Entry->TokenNameOffset;
  UINTN SpaceSize = AsciiStrSize(Space);
  // Both sizes count a terminator, and the dot takes the place of the first: "Ab" (3) and "Cde"
  // (4) need 7 bytes for "Ab.Cde" and its null.
  UINTN Size = SpaceOnly ? SpaceSize : SpaceSize + AsciiStrSize(Token);
  CHAR8 *Name = (CHAR8 *)AllocatePool(Size);
  if (Name == NULL) {
    return NULL;
  }
  AsciiStrCpy(Name, Space);
  if (!SpaceOnly) {
    Name[SpaceSize - 1] = '.';
    AsciiStrCpy(Name + SpaceSize, Token);
  }
  // The buffer passes through PcdName to whoever asked for the information; nothing here keeps or
  // frees it.
  return Name;
}

EFI_STATUS FillTokenInfoInSpace(BOOLEAN InPeiImage, const EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo) {
  PCD_DB_IMAGE *Image = ImageView(InPeiImage)->Image;
  UINTN GuidIndex = FindGuidIndex(GuidList(Image), Image->GuidCount, Guid);
  if (GuidIndex == Image->GuidCount) {
    return EFI_NOT_FOUND;
  }
  const EX_TOKEN_ENTRY *ExTable = ExEntryTable(Image);
  for (UINTN Index = 0; Index < Image->ExEntryCount; Index++) {
    if (ExTable[Index].GuidIndex == GuidIndex &&
        (ExTokenNumber == 0 || ExTable[Index].ExTokenNumber == ExTokenNumber)) {
      FillInfo(PcdInfo, /*SpaceOnly=*/ExTokenNumber == 0, InPeiImage, ExTable[Index].TokenNumber);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FillTokenInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  if (Guid == NULL) {
    if (!IsNonExToken(TokenNumber)) {
      return EFI_NOT_FOUND;
    }
    // Answered here because token numbers start at 1, so 0 has no token word to read.
    if (TokenNumber == 0) {
      PcdInfo->PcdType = EFI_PCD_TYPE_8;
      PcdInfo->PcdSize = 0;
      PcdInfo->PcdName = NULL;
      return EFI_SUCCESS;
    }
    FillInfo(PcdInfo, /*SpaceOnly=*/FALSE, /*InPeiImage=*/TokenIsPei(TokenNumber), TokenNumber);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!Database.View[PEI_IMAGE].ExTableEmpty) {
    Status = FillTokenInfoInSpace(/*InPeiImage=*/TRUE, Guid, TokenNumber, PcdInfo);
  }
  // A pair found in the PEI image ends the search, so a DXE entry with the same pair is not
  // reported.
  if (Status == EFI_SUCCESS || Database.View[DXE_IMAGE].ExTableEmpty) {
    return Status;
  }
  return FillTokenInfoInSpace(/*InPeiImage=*/FALSE, Guid, TokenNumber, PcdInfo);
}

EFI_STATUS EFIAPI GetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return FillTokenInfo(NULL, TokenNumber, PcdInfo);
}

EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo) {
  return FillTokenInfo(Guid, TokenNumber, PcdInfo);
}
