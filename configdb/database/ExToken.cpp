#include "configdb/database/Database.h"

BOOLEAN IsNonExToken(UINTN TokenNumber) {
  return TokenNumber <= PeiNonExCount ||
         (TokenNumber > PeiTokenCount && TokenNumber <= (UINTN)PeiTokenCount + DxeNonExCount);
}

UINTN FindExTokenInImage(const PCD_DB_IMAGE *Image, UINT32 GuidListBytes, const EFI_GUID *Guid,
                         UINT32 ExTokenNumber) {
  const EFI_GUID *List = GuidList((PCD_DB_IMAGE *)Image);
  for (UINT32 GuidIndex = 0; GuidIndex < GuidListBytes / sizeof(EFI_GUID); GuidIndex++) {
    if (!CompareGuid(&List[GuidIndex], Guid)) {
      continue;
    }
    const EX_TOKEN_ENTRY *Entries = (const EX_TOKEN_ENTRY *)(ImageBytes((PCD_DB_IMAGE *)Image) + Image->ExEntryTableOffset);
    for (UINT32 Index = 0; Index < Image->ExEntryCount; Index++) {
      if (Entries[Index].ExTokenNumber == ExTokenNumber && Entries[Index].GuidIndex == GuidIndex) {
        return Entries[Index].TokenNumber;
      }
    }
    return 0;
  }
  return 0;
}

UINTN FindExToken(const EFI_GUID *Guid, UINT32 ExTokenNumber) {
  if (Guid == NULL) {
    return 0;
  }
  UINTN TokenNumber = PeiImageEmpty ? 0 : FindExTokenInImage(PeiImage, PeiGuidListBytes, Guid, ExTokenNumber);
  return TokenNumber != 0 ? TokenNumber : FindExTokenInImage(DxeImage, DxeGuidListBytes, Guid, ExTokenNumber);
}
