#include "configdb/database/Database.h"

BOOLEAN IsNonExToken(UINTN TokenNumber) {
  const PCD_IMAGE_VIEW *Pei = &Database.View[PEI_IMAGE];
  return TokenNumber <= Pei->NonExCount ||
         (TokenNumber > Pei->TokenCount && TokenNumber <= (UINTN)Pei->TokenCount + Database.View[DXE_IMAGE].NonExCount);
}

UINTN FindGuidIndex(const EFI_GUID *List, UINTN Count, const EFI_GUID *Guid) {
  UINTN Index = 0;
  while (Index < Count && !CompareGuid(&List[Index], Guid)) {
    Index++;
  }
  return Index;
}

UINTN FindExTokenInImage(const PCD_DB_IMAGE *Image, UINT32 GuidListBytes, const EFI_GUID *Guid,
                         UINT32 ExTokenNumber) {
  UINTN GuidCount = GuidListBytes / sizeof(EFI_GUID);
  UINTN GuidIndex = FindGuidIndex(GuidList((PCD_DB_IMAGE *)Image), GuidCount, Guid);
  if (GuidIndex == GuidCount) {
    return 0;
  }
  const EX_TOKEN_ENTRY *Entries = ExEntryTable((PCD_DB_IMAGE *)Image);
  for (UINT32 Index = 0; Index < Image->ExEntryCount; Index++) {
    if (Entries[Index].ExTokenNumber == ExTokenNumber && Entries[Index].GuidIndex == GuidIndex) {
      return Entries[Index].TokenNumber;
    }
  }
  return 0;
}

UINTN FindExToken(const EFI_GUID *Guid, UINT32 ExTokenNumber) {
  if (Guid == NULL) {
    return 0;
  }
  const PCD_IMAGE_VIEW *Pei = &Database.View[PEI_IMAGE];
  const PCD_IMAGE_VIEW *Dxe = &Database.View[DXE_IMAGE];
  UINTN TokenNumber =
      Database.PeiImageEmpty ? 0 : FindExTokenInImage(Pei->Image, Pei->GuidListBytes, Guid, ExTokenNumber);
  return TokenNumber != 0 ? TokenNumber : FindExTokenInImage(Dxe->Image, Dxe->GuidListBytes, Guid, ExTokenNumber);
}
