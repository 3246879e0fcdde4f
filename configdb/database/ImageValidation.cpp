#include "configdb/database/ImageValidation.h"
#include "base/BaseLib.h"

// The image under check. Each test is Offset + Length <= Extent in 64 bits: offsets
// and lengths come from 32-bit fields, so the sums cannot wrap.
static const UINT8 *CheckBase;
static UINT64 CheckExtent;
static UINT64 CheckPoolOffset;

static BOOLEAN Inside(UINT64 Offset, UINT64 Length) {
  return Offset <= CheckExtent && Length <= CheckExtent - Offset;
}

static UINT32 Read32At(UINT64 Offset) { return ReadUnaligned32(CheckBase + Offset); }

// A NUL-terminated string of CharSize-byte characters at string-pool offset PoolOffset,
// its terminator inside the extent.
static BOOLEAN PoolStringInside(UINT64 PoolOffset, UINTN CharSize) {
  for (UINT64 At = CheckPoolOffset + PoolOffset; Inside(At, CharSize); At += CharSize) {
    if (CheckBase[At] == 0 && (CharSize == 1 || CheckBase[At + 1] == 0)) {
      return TRUE;
    }
  }
  return FALSE;
}

static BOOLEAN PoolBufferInside(UINT64 PoolOffset, UINT64 Length) {
  return Inside(CheckPoolOffset + PoolOffset, Length);
}

// The header and the tables it locates, which every later access trusts: the header,
// the token word, Ex, GUID, size pair and name tables and the SKU list.
struct CHECK_RANGE {
  UINT64 Start;
  UINT64 Length;
};
#define CHECK_TABLE_COUNT 7
static CHECK_RANGE CheckTables[CHECK_TABLE_COUNT];

static BOOLEAN Apart(UINT64 Start, UINT64 Length, UINT64 OtherStart, UINT64 OtherLength) {
  return Start + Length <= OtherStart || OtherStart + OtherLength <= Start;
}

// A value that writes and HII refreshes store into must not overlap the tables or the
// descriptor that locates it: a store there would rewrite, after this check, the fields
// that every later access trusts (a cached HII value over its own GUID index, a pointer
// value over the SKU count).
static BOOLEAN WritableValueApart(UINT64 Start, UINT64 Size, UINT64 Descriptor, UINT64 DescriptorSize) {
  for (UINTN Index = 0; Index < CHECK_TABLE_COUNT; Index++) {
    if (!Apart(Start, Size, CheckTables[Index].Start, CheckTables[Index].Length)) {
      return FALSE;
    }
  }
  return Apart(Start, Size, Descriptor, DescriptorSize);
}

// Fills CheckTables for Image, whose tables lie inside the extent. The size pair table
// holds one pair per pointer-class token.
static VOID CollectTables(const PCD_DB_IMAGE *Image, BOOLEAN HasSkuList) {
  UINT64 Pairs = 0;
  for (UINT32 Position = 0; Position < Image->TokenCount; Position++) {
    Pairs += TokenSizeClass(ReadUnaligned32(CheckBase + Image->TokenWordTableOffset + 4 * (UINT64)Position)) == 0;
  }
  UINT64 SkuListLength = 0;
  if (HasSkuList && Inside(Image->SkuListOffset, 8)) {
    SkuListLength = 8 + 8 * (ReadUnaligned64(CheckBase + Image->SkuListOffset) & 0x0FFFFFFFFFFFFFFFULL);
  }
  const CHECK_RANGE Tables[CHECK_TABLE_COUNT] = {
      {0, sizeof(PCD_DB_IMAGE)},
      {Image->TokenWordTableOffset, 4 * (UINT64)Image->TokenCount},
      {Image->ExEntryTableOffset, sizeof(EX_TOKEN_ENTRY) * (UINT64)Image->ExEntryCount},
      {Image->GuidListOffset, sizeof(EFI_GUID) * (UINT64)Image->GuidCount},
      {Image->SizePairTableOffset, sizeof(SIZE_PAIR) * Pairs},
      {Image->NameIndexOffset, Image->NameIndexOffset != 0 ? sizeof(TOKEN_NAME_ENTRY) * (UINT64)Image->TokenCount : 0},
      {Image->SkuListOffset, SkuListLength},
  };
  CopyMem(CheckTables, Tables, sizeof(Tables));
}

// The size pair table is written too (CurrentSize): it must stay apart from the others.
#define SIZE_PAIR_TABLE 4
static BOOLEAN SizePairTableApart() {
  const CHECK_RANGE *Pairs = &CheckTables[SIZE_PAIR_TABLE];
  for (UINTN Index = 0; Index < CHECK_TABLE_COUNT; Index++) {
    if (Index != SIZE_PAIR_TABLE &&
        !Apart(Pairs->Start, Pairs->Length, CheckTables[Index].Start, CheckTables[Index].Length)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Value storage of one token, Size bytes: its descriptor and everything it locates.
static BOOLEAN TokenStorageInside(const PCD_DB_IMAGE *Image, LOCAL_TOKEN_WORD Word, UINT64 Size) {
  UINT64 Offset = TokenOffset(Word);
  if ((Word & TOKEN_HII_BIT) != 0) {
    if (!Inside(Offset, sizeof(HII_VALUE_DESC))) {
      return FALSE;
    }
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckBase + Offset);
    // The name is handed to the variable services as a CHAR16 string, which UEFI
    // requires to be 2-byte aligned.
    UINTN NameAddress = (UINTN)CheckBase + (UINTN)CheckPoolOffset + Desc->VariableNameOffset;
    if (Desc->VariableGuidIndex >= Image->GuidCount || (NameAddress & 1) != 0 ||
        !PoolStringInside(Desc->VariableNameOffset, 2)) {
      return FALSE;
    }
    if ((Word & TOKEN_KIND_STRING) != 0) {
      if (!Inside(Desc->DefaultDataOffset, 4)) {
        return FALSE;
      }
      UINT64 Buffer = CheckPoolOffset + Read32At(Desc->DefaultDataOffset);
      return PoolBufferInside(Read32At(Desc->DefaultDataOffset), Size) &&
             WritableValueApart(Buffer, Size, Offset, sizeof(HII_VALUE_DESC)) &&
             Apart(Buffer, Size, Desc->DefaultDataOffset, 4);
    }
    return Inside(Desc->DefaultDataOffset, Size) &&
           WritableValueApart(Desc->DefaultDataOffset, Size, Offset, sizeof(HII_VALUE_DESC));
  }
  switch (TokenKind(Word)) {
    case TOKEN_KIND_DATA:
      return Inside(Offset, Size) && WritableValueApart(Offset, Size, Offset, 0);
    case TOKEN_KIND_STRING:
      return Inside(Offset, 4) && PoolBufferInside(Read32At(Offset), Size) &&
             WritableValueApart(CheckPoolOffset + Read32At(Offset), Size, Offset, 4);
    case TOKEN_KIND_VPD:
      return Inside(Offset, sizeof(VPD_VALUE_DESC));
    default:
      return TRUE;  // no value location
  }
}

static BOOLEAN TokensValid(const PCD_DB_IMAGE *Image) {
  UINT64 PairOffset = Image->SizePairTableOffset;
  for (UINT32 Position = 0; Position < Image->TokenCount; Position++) {
    LOCAL_TOKEN_WORD Word = ReadUnaligned32(CheckBase + Image->TokenWordTableOffset + 4 * (UINT64)Position);
    UINT64 Size = TokenSizeClass(Word);
    if (Size == 0) {
      if (!Inside(PairOffset, sizeof(SIZE_PAIR))) {
        return FALSE;
      }
      const SIZE_PAIR *Pair = (const SIZE_PAIR *)(CheckBase + PairOffset);
      if ((Word & TOKEN_VPD_BIT) == 0 && Pair->CurrentSize > Pair->MaxSize) {
        return FALSE;
      }
      Size = Pair->MaxSize;
      PairOffset += sizeof(SIZE_PAIR);
    }
    if (!TokenStorageInside(Image, Word, Size)) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN ExTableValid(const PCD_DB_IMAGE *Image, UINT32 TotalTokenCount) {
  const EX_TOKEN_ENTRY *Entries = (const EX_TOKEN_ENTRY *)(CheckBase + Image->ExEntryTableOffset);
  for (UINT32 Index = 0; Index < Image->ExEntryCount; Index++) {
    if (Entries[Index].GuidIndex >= Image->GuidCount || Entries[Index].TokenNumber == 0 ||
        Entries[Index].TokenNumber > TotalTokenCount) {
      return FALSE;
    }
  }
  return TRUE;
}

static VOID SiftDown(UINT64 *Keys, UINT32 Root, UINT32 Count) {
  for (UINT32 Child = 2 * Root + 1; Child < Count; Root = Child, Child = 2 * Root + 1) {
    if (Child + 1 < Count && Keys[Child + 1] > Keys[Child]) {
      Child++;
    }
    if (Keys[Root] >= Keys[Child]) {
      return;
    }
    UINT64 Swap = Keys[Root];
    Keys[Root] = Keys[Child];
    Keys[Child] = Swap;
  }
}

static UINT64 ExPairKey(const EX_TOKEN_ENTRY *Entry) {
  return LShiftU64(Entry->GuidIndex, 32) | Entry->ExTokenNumber;
}

EFI_STATUS CheckExPairsDistinct(const PCD_DB_IMAGE *Image) {
  UINT32 Count = Image->ExEntryCount;
  const EX_TOKEN_ENTRY *Entries = (const EX_TOKEN_ENTRY *)((const UINT8 *)Image + Image->ExEntryTableOffset);
  // A table already in ascending key order needs neither the scratch array nor the sort.
  UINT32 Ascending = 1;
  while (Ascending < Count && ExPairKey(&Entries[Ascending - 1]) < ExPairKey(&Entries[Ascending])) {
    Ascending++;
  }
  if (Ascending >= Count) {
    return EFI_SUCCESS;
  }
  UINT64 *Keys = (UINT64 *)AllocatePool(Count * sizeof(UINT64));
  if (Keys == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    Keys[Index] = ExPairKey(&Entries[Index]);
  }
  // Heap sort, then equal keys are neighbours: n log n steps, no recursion.
  for (UINT32 Root = Count / 2; Root-- > 0;) {
    SiftDown(Keys, Root, Count);
  }
  for (UINT32 End = Count - 1; End > 0; End--) {
    UINT64 Swap = Keys[0];
    Keys[0] = Keys[End];
    Keys[End] = Swap;
    SiftDown(Keys, 0, End);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Index = 1; Index < Count; Index++) {
    if (Keys[Index] == Keys[Index - 1]) {
      Status = EFI_VOLUME_CORRUPTED;
    }
  }
  FreePool(Keys);
  return Status;
}

static BOOLEAN NamesValid(const PCD_DB_IMAGE *Image) {
  if (Image->NameIndexOffset == 0) {
    return TRUE;
  }
  if (!Inside(Image->NameIndexOffset, sizeof(TOKEN_NAME_ENTRY) * (UINT64)Image->TokenCount)) {
    return FALSE;
  }
  const TOKEN_NAME_ENTRY *Names = (const TOKEN_NAME_ENTRY *)(CheckBase + Image->NameIndexOffset);
  for (UINT32 Position = 0; Position < Image->TokenCount; Position++) {
    if (!PoolStringInside(Names[Position].SpaceNameOffset, 1) ||
        !PoolStringInside(Names[Position].TokenNameOffset, 1)) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN SkuListValid(const PCD_DB_IMAGE *Image) {
  UINT64 Offset = Image->SkuListOffset;
  if (!Inside(Offset, 8)) {
    return FALSE;
  }
  UINT64 Count = ReadUnaligned64(CheckBase + Offset);
  return Count <= (CheckExtent - Offset - 8) / 8;
}

BOOLEAN ValidateImage(const PCD_DB_IMAGE *Image, UINT64 Extent, UINT32 TotalTokenCount, BOOLEAN HasSkuList) {
  CheckBase = (const UINT8 *)Image;
  CheckExtent = Extent;
  CheckPoolOffset = Image->StringPoolOffset;
  if (Extent < sizeof(PCD_DB_IMAGE) || Image->ExEntryCount > Image->TokenCount ||
      !Inside(Image->TokenWordTableOffset, 4 * (UINT64)Image->TokenCount) ||
      !Inside(Image->ExEntryTableOffset, sizeof(EX_TOKEN_ENTRY) * (UINT64)Image->ExEntryCount) ||
      !Inside(Image->GuidListOffset, sizeof(EFI_GUID) * (UINT64)Image->GuidCount) ||
      !Inside(Image->StringPoolOffset, 0) || !Inside(Image->SizePairTableOffset, 0)) {
    return FALSE;
  }
  CollectTables(Image, HasSkuList);
  return ExTableValid(Image, TotalTokenCount) && NamesValid(Image) && (!HasSkuList || SkuListValid(Image)) &&
         SizePairTableApart() && TokensValid(Image);
}

// A patch entry may store into a value or a size pair; never into the header or a
// table that the later accesses trust.
static BOOLEAN PatchTargetApart(UINT64 Offset, UINT64 TargetExtent) {
  for (UINTN Index = 0; Index < CHECK_TABLE_COUNT; Index++) {
    if (Index != SIZE_PAIR_TABLE && !Apart(Offset, 1, CheckTables[Index].Start, CheckTables[Index].Length)) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN PatchTargetInside(UINT64 Offset, UINT64 TargetExtent) { return Offset < TargetExtent; }

// Walks the record chain and asks Check about every entry's offset.
static BOOLEAN EveryPatchEntry(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize, UINT64 TargetExtent,
                               BOOLEAN (*Check)(UINT64 Offset, UINT64 TargetExtent)) {
  for (UINT64 Start = FirstSkuRecordStart(ImageSize); Start < ContainerSize;) {
    if (ContainerSize - Start < sizeof(SKU_PATCH_RECORD)) {
      return FALSE;
    }
    const SKU_PATCH_RECORD *Record = (const SKU_PATCH_RECORD *)(Container + Start);
    UINT32 RecordSize = Record->RecordSize;
    if (RecordSize > ContainerSize - Start) {
      return FALSE;
    }
    const UINT8 *Entries = (const UINT8 *)(Record + 1);
    for (UINT32 Index = 0; Index < SkuRecordEntryCount(RecordSize); Index++) {
      if (!Check(SKU_PATCH_OFFSET(ReadUnaligned32(Entries + 4 * Index)), TargetExtent)) {
        return FALSE;
      }
    }
    Start = NextSkuRecordStart(Start, RecordSize);
  }
  return TRUE;
}

BOOLEAN ValidateSkuRecords(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize, UINT64 TargetExtent) {
  return EveryPatchEntry(Container, ContainerSize, ImageSize, TargetExtent, PatchTargetInside);
}

BOOLEAN SkuPatchesApart(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize) {
  return Container == NULL || EveryPatchEntry(Container, ContainerSize, ImageSize, 0, PatchTargetApart);
}
