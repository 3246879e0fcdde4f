/*
 * Resolves a (GUID, Ex token number) pair to a global token number, with 0 for not found. The GUID
 * becomes an index into the image's own list, then the Ex table is bisected or scanned for the
 * pair. A match in the PEI image hides one in the DXE image.
 */
#include "configdb/database/Database.h"

BOOLEAN IsNonExToken(UINTN TokenNumber) {
  const PCD_IMAGE_VIEW *Pei = &Database.View[PEI_IMAGE];
  // With 5 PEI tokens (3 non-Ex) and 4 DXE tokens (2 non-Ex), the result is TRUE for 0 to 3, 6 and
  // 7.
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

UINT32 ExEntryLowerBound(const EX_TOKEN_ENTRY *Entries, UINT32 Count, UINT64 Key) {
  UINT32 Low = 0, High = Count;
  while (Low < High) {
    UINT32 Middle = Low + (High - Low) / 2;
    // Entries before Low have keys below Key, those from High on do not; both meet at the first
    // such entry.
    if (ExEntryKey(&Entries[Middle]) < Key) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

UINTN FindExTokenInImage(const PCD_IMAGE_VIEW *View, const EFI_GUID *Guid, UINT32 ExTokenNumber) {
  PCD_DB_IMAGE *Image = View->Image;
  UINTN GuidCount = View->GuidListBytes / sizeof(EFI_GUID);
  UINTN GuidIndex = FindGuidIndex(GuidList(Image), GuidCount, Guid);
  if (GuidIndex == GuidCount) {
    return 0;
  }
  const EX_TOKEN_ENTRY *Entries = ExEntryTable(Image);
  UINT32 Count = Image->ExEntryCount;
  if (View->ExTableAscending) {
    // Pairs are distinct in an ascending table, so the one match is the first.
    UINT64 Key = ExPairKey(GuidIndex, ExTokenNumber);
    UINT32 Index = ExEntryLowerBound(Entries, Count, Key);
    // The bound may be Count or an entry with a larger key, so both are ruled out first.
    return Index < Count && ExEntryKey(&Entries[Index]) == Key ? Entries[Index].TokenNumber : 0;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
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
  UINTN TokenNumber = Database.PeiImageEmpty ? 0 : FindExTokenInImage(&Database.View[PEI_IMAGE], Guid, ExTokenNumber);
  return TokenNumber != 0 ? TokenNumber : FindExTokenInImage(&Database.View[DXE_IMAGE], Guid, ExTokenNumber);
}
