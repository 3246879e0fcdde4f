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

// Rank of the first of the Count entries, in key order, whose pair key is not below Key:
// position in an ascending table, or with Indexed rank in the table's ExIndex. One
// instance each, so that neither pays for the other's test at every step.
template <BOOLEAN Indexed>
static UINT32 LowerBound(const EX_TOKEN_ENTRY *Entries, const UINT64 *Index, UINT32 Count, UINT64 Key) {
  UINT32 Low = 0, High = Count;
  while (Low < High) {
    UINT32 Middle = Low + (High - Low) / 2;
    if ((Indexed ? ExIndexPair(Index[Middle]) : ExEntryKey(&Entries[Middle])) < Key) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

UINT32 ExEntryLowerBound(const EX_TOKEN_ENTRY *Entries, UINT32 Count, UINT64 Key) {
  return LowerBound<FALSE>(Entries, NULL, Count, Key);
}

// The TokenNumber of entry Position of the Count when its pair key is Key, else 0.
static UINTN TokenOfEntry(const EX_TOKEN_ENTRY *Entries, UINT32 Position, UINT32 Count, UINT64 Key) {
  return Position < Count && ExEntryKey(&Entries[Position]) == Key ? Entries[Position].TokenNumber : 0;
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
  UINT64 Key = ExPairKey(GuidIndex, ExTokenNumber);
  // Validation proved the pairs distinct, so the one match is the first. The entry
  // itself decides the match, so what the index holds can never name another pair's token.
  if (View->ExTableAscending) {
    return TokenOfEntry(Entries, LowerBound<FALSE>(Entries, NULL, Count, Key), Count, Key);
  }
  if (View->ExIndex != NULL) {
    UINT32 Rank = LowerBound<TRUE>(Entries, View->ExIndex, Count, Key);
    return TokenOfEntry(Entries, Rank < Count ? ExIndexPosition(View->ExIndex[Rank]) : Count, Count, Key);
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (ExEntryKey(&Entries[Index]) == Key) {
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
