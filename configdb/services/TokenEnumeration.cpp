#include "configdb/services/TokenEnumeration.h"
#include "configdb/database/Database.h"
#include "platform/Pool.h"

// TokenSpaceList is complete once this is set, and never changes afterwards.
BOOLEAN TokenSpacesBuilt;

// Index of the first GUID equal to Guid among Count, or Count.
static UINTN FindGuid(const EFI_GUID *const *List, const EFI_GUID *Guid, UINTN Count) {
  UINTN Index = 0;
  while (Index < Count && !CompareGuid(List[Index], Guid)) {
    Index++;
  }
  return Index;
}

EFI_STATUS NextTokenInSpaceTable(const EFI_GUID *Guid, UINTN *TokenNumber, const EFI_GUID *GuidList,
                                 UINTN GuidListBytes, const EX_TOKEN_ENTRY *ExTable, UINTN ExTableBytes) {
  UINTN GuidIndex = FindGuidIndex(GuidList, GuidListBytes / sizeof(EFI_GUID), Guid);
  if (GuidIndex == GuidListBytes / sizeof(EFI_GUID)) {
    return EFI_NOT_FOUND;
  }
  // Entries of other spaces are skipped; Found tells whether the current token was met.
  BOOLEAN Found = *TokenNumber == 0;
  for (UINTN Index = 0; Index < ExTableBytes / 8; Index++) {
    if (ExTable[Index].GuidIndex != GuidIndex) {
      continue;
    }
    if (Found) {
      *TokenNumber = ExTable[Index].ExTokenNumber;
      return EFI_SUCCESS;
    }
    Found = ExTable[Index].ExTokenNumber == *TokenNumber;
  }
  if (Found && *TokenNumber != 0) {
    *TokenNumber = 0;
  }
  return EFI_NOT_FOUND;
}

// NextTokenInSpaceTable's successor search in an ascending table, for space GuidIndex:
// the space's entries are contiguous and ordered by number there, so one bisection finds
// the current token's entry (or the space's first), and its successor is the next entry.
static EFI_STATUS NextTokenInAscendingTable(UINTN GuidIndex, UINTN *TokenNumber, const EX_TOKEN_ENTRY *ExTable,
                                            UINT32 Count) {
  // Compared in 64 bits, a number above 32 bits matches no entry.
  if (*TokenNumber > 0xFFFFFFFFULL) {
    return EFI_NOT_FOUND;
  }
  UINT64 Key = ExPairKey(GuidIndex, (UINT32)*TokenNumber);
  UINT32 Index = ExEntryLowerBound(ExTable, Count, Key);
  if (*TokenNumber == 0) {
    // The space's first entry, whatever its number.
    if (Index == Count || ExTable[Index].GuidIndex != GuidIndex) {
      return EFI_NOT_FOUND;
    }
    *TokenNumber = ExTable[Index].ExTokenNumber;
    return EFI_SUCCESS;
  }
  if (Index == Count || ExEntryKey(&ExTable[Index]) != Key) {
    return EFI_NOT_FOUND;
  }
  if (Index + 1 < Count && ExTable[Index + 1].GuidIndex == GuidIndex) {
    *TokenNumber = ExTable[Index + 1].ExTokenNumber;
    return EFI_SUCCESS;
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}

// The successor of *TokenNumber in space Guid among one image's Ex entries.
static EFI_STATUS NextTokenInImage(const PCD_IMAGE_VIEW *View, const EFI_GUID *Guid, UINTN *TokenNumber) {
  const EFI_GUID *List = GuidList(View->Image);
  const EX_TOKEN_ENTRY *ExTable = ExEntryTable(View->Image);
  if (!View->ExTableAscending) {
    return NextTokenInSpaceTable(Guid, TokenNumber, List, View->GuidListBytes, ExTable, View->ExTableBytes);
  }
  UINTN GuidCount = View->GuidListBytes / sizeof(EFI_GUID);
  UINTN GuidIndex = FindGuidIndex(List, GuidCount, Guid);
  if (GuidIndex == GuidCount) {
    return EFI_NOT_FOUND;
  }
  return NextTokenInAscendingTable(GuidIndex, TokenNumber, ExTable, View->ExTableBytes / sizeof(EX_TOKEN_ENTRY));
}

EFI_STATUS EFIAPI GetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (Guid == NULL) {
    // The default space: 1..P, then T+1..T+D.
    UINTN P = Database.View[PEI_IMAGE].NonExCount, T = Database.View[PEI_IMAGE].TokenCount;
    UINTN D = Database.View[DXE_IMAGE].NonExCount;
    if (!IsNonExToken(*TokenNumber)) {
      return EFI_NOT_FOUND;
    }
    UINTN Next = *TokenNumber + 1;
    if (Next > P && Next <= T) {
      Next = T + 1;
    }
    if (Next > T + D) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = Next;
    return EFI_SUCCESS;
  }
  const PCD_IMAGE_VIEW *Pei = &Database.View[PEI_IMAGE];
  const PCD_IMAGE_VIEW *Dxe = &Database.View[DXE_IMAGE];
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!Pei->ExTableEmpty) {
    Status = NextTokenInImage(Pei, Guid, TokenNumber);
  }
  if (Status == EFI_SUCCESS || Dxe->ExTableEmpty) {
    return Status;
  }
  // After the space's last PEI token *TokenNumber is 0, so the DXE walk starts over. A
  // DXE entry whose pair the PEI image holds too is stepped over: the pair names the PEI
  // token, already passed, and a walk from it would go back to the PEI entries forever.
  do {
    Status = NextTokenInImage(Dxe, Guid, TokenNumber);
  } while (Status == EFI_SUCCESS && !Pei->ExTableEmpty && FindExTokenInImage(Pei, Guid, (UINT32)*TokenNumber) != 0);
  return Status;
}

const EFI_GUID **CollectTokenSpaces(UINTN *Count, const EX_TOKEN_ENTRY *ExTable, const EFI_GUID *GuidList) {
  const EFI_GUID **Spaces = (const EFI_GUID **)AllocateZeroPool(*Count * sizeof(EFI_GUID *));
  if (Spaces == NULL) {
    return NULL;
  }
  UINTN Filled = 0;
  for (UINTN Index = 0; Index < *Count; Index++) {
    const EFI_GUID *Space = &GuidList[ExTable[Index].GuidIndex];
    UINTN Known = 0;
    while (Known < Filled && Spaces[Known] != Space) {
      Known++;
    }
    if (Known == Filled) {
      Spaces[Filled++] = Space;
    }
  }
  *Count = Filled;
  return Spaces;
}

// The spaces of one image's Ex table; null without Ex entries (no zero-size pool).
static const EFI_GUID **CollectImageSpaces(PCD_DB_IMAGE *Image, UINTN *Count) {
  return *Count != 0 ? CollectTokenSpaces(Count, ExEntryTable(Image), GuidList(Image)) : NULL;
}

static VOID FreeSpaces(const EFI_GUID **Spaces) {
  if (Spaces != NULL) {
    FreePool(Spaces);
  }
}

// Fills Database.TokenSpaceList: the PEI image's spaces, then the DXE image's new ones. Both
// arrays are collected before anything is written, so a failed allocation leaves the
// list unbuilt. Every write stores the value that any other build stores in that slot,
// so a build interrupted by a notification that builds the list too ends complete.
static EFI_STATUS BuildTokenSpaceList() {
  UINTN PeiCount = Database.View[PEI_IMAGE].ExTableBytes / 8, DxeCount = Database.View[DXE_IMAGE].ExTableBytes / 8;
  const EFI_GUID **PeiSpaces = CollectImageSpaces(Database.View[PEI_IMAGE].Image, &PeiCount);
  const EFI_GUID **DxeSpaces = CollectImageSpaces(Database.View[DXE_IMAGE].Image, &DxeCount);
  EFI_GUID **TokenSpaceList = Database.TokenSpaceList;
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if ((PeiSpaces != NULL || PeiCount == 0) && (DxeSpaces != NULL || DxeCount == 0)) {
    UINTN Length = 0;
    // A GUID listed twice would make the walk from its second copy restart at the first.
    for (UINTN Index = 0; Index < PeiCount + DxeCount; Index++) {
      const EFI_GUID *Space = Index < PeiCount ? PeiSpaces[Index] : DxeSpaces[Index - PeiCount];
      if (FindGuid((const EFI_GUID *const *)TokenSpaceList, Space, Length) == Length) {
        TokenSpaceList[Length++] = (EFI_GUID *)Space;
      }
    }
    Database.TokenSpaceCount = Length;
    // A notification that interrupts here or later must find the list complete.
    __atomic_signal_fence(__ATOMIC_RELEASE);
    TokenSpacesBuilt = TRUE;
    Status = EFI_SUCCESS;
  }
  FreeSpaces(PeiSpaces);
  FreeSpaces(DxeSpaces);
  return Status;
}

EFI_STATUS EFIAPI GetNextTokenSpace(const EFI_GUID **Guid) {
  if (Database.View[PEI_IMAGE].ExTableEmpty && Database.View[DXE_IMAGE].ExTableEmpty) {
    return EFI_NOT_FOUND;
  }
  if (!TokenSpacesBuilt) {
    EFI_STATUS Status = BuildTokenSpaceList();
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  __atomic_signal_fence(__ATOMIC_ACQUIRE);
  EFI_GUID **TokenSpaceList = Database.TokenSpaceList;
  UINT64 TokenSpaceCount = Database.TokenSpaceCount;
  if (*Guid == NULL) {
    *Guid = TokenSpaceList[0];
    return EFI_SUCCESS;
  }
  UINTN Index = FindGuid((const EFI_GUID *const *)TokenSpaceList, *Guid, TokenSpaceCount);
  if (Index == TokenSpaceCount) {
    return EFI_NOT_FOUND;
  }
  *Guid = Index + 1 < TokenSpaceCount ? TokenSpaceList[Index + 1] : NULL;
  return *Guid != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
}
