#include "configdb/database/ImageValidation.h"
#include "base/BaseLib.h"
#include "platform/Pool.h"

// The image under check. Each test is Offset + Length <= Extent in 64 bits: offsets
// and lengths come from 32-bit fields, so the sums cannot wrap.
static const UINT8 *CheckBase;
static UINT64 CheckExtent;
static UINT64 CheckPoolOffset;
static BOOLEAN CheckHasSkuList;

static BOOLEAN Inside(UINT64 Offset, UINT64 Length) {
  return Offset <= CheckExtent && Length <= CheckExtent - Offset;
}

static UINT32 Read32At(UINT64 Offset) { return ReadUnaligned32(CheckBase + Offset); }

// Length, terminator included, of the NUL-terminated string of CharSize-byte characters
// at string-pool offset PoolOffset; 0 when its terminator is not inside the extent.
static UINT64 PoolStringLength(UINT64 PoolOffset, UINTN CharSize) {
  UINT64 Start = CheckPoolOffset + PoolOffset;
  for (UINT64 At = Start; Inside(At, CharSize); At += CharSize) {
    if (CheckBase[At] == 0 && (CharSize == 1 || CheckBase[At + 1] == 0)) {
      return At + CharSize - Start;
    }
  }
  return 0;
}

static BOOLEAN PoolBufferInside(UINT64 PoolOffset, UINT64 Length) {
  return Inside(CheckPoolOffset + PoolOffset, Length);
}

// Value storage of one token, Size bytes: its descriptor and everything it locates.
static BOOLEAN TokenStorageInside(LOCAL_TOKEN_WORD Word, UINT64 Size) {
  UINT64 Offset = TokenOffset(Word);
  if ((Word & TOKEN_HII_BIT) != 0) {
    if (!Inside(Offset, sizeof(HII_VALUE_DESC))) {
      return FALSE;
    }
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckBase + Offset);
    // The name is handed to the variable services as a CHAR16 string, which UEFI
    // requires to be 2-byte aligned.
    UINTN NameAddress = (UINTN)CheckBase + (UINTN)CheckPoolOffset + Desc->VariableNameOffset;
    if (Desc->VariableGuidIndex >= ((const PCD_DB_IMAGE *)CheckBase)->GuidCount || (NameAddress & 1) != 0 ||
        PoolStringLength(Desc->VariableNameOffset, 2) == 0) {
      return FALSE;
    }
    if ((Word & TOKEN_KIND_STRING) != 0) {
      return Inside(Desc->DefaultDataOffset, 4) && PoolBufferInside(Read32At(Desc->DefaultDataOffset), Size);
    }
    return Inside(Desc->DefaultDataOffset, Size);
  }
  switch (TokenKind(Word)) {
    case TOKEN_KIND_DATA:
      return Inside(Offset, Size);
    case TOKEN_KIND_STRING:
      return Inside(Offset, 4) && PoolBufferInside(Read32At(Offset), Size);
    case TOKEN_KIND_VPD:
      return Inside(Offset, sizeof(VPD_VALUE_DESC));
    default:
      return TRUE;  // no value location
  }
}

// Asks Visit about every token of the image under check with its value size (the size
// class, or MaxSize of its SIZE_PAIR), after checking that pair.
static BOOLEAN EveryToken(BOOLEAN (*Visit)(LOCAL_TOKEN_WORD Word, UINT64 Size)) {
  const PCD_DB_IMAGE *Image = (const PCD_DB_IMAGE *)CheckBase;
  UINT64 PairOffset = Image->SizePairTableOffset;
  for (UINT32 Position = 0; Position < Image->TokenCount; Position++) {
    LOCAL_TOKEN_WORD Word = Read32At(Image->TokenWordTableOffset + 4 * (UINT64)Position);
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
    if (!Visit(Word, Size)) {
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

// Records of Words UINT64 each, ordered by their first word.
static VOID SwapRecords(UINT64 *Records, UINTN First, UINTN Second, UINTN Words) {
  for (UINTN Word = 0; Word < Words; Word++) {
    UINT64 Swap = Records[First * Words + Word];
    Records[First * Words + Word] = Records[Second * Words + Word];
    Records[Second * Words + Word] = Swap;
  }
}

static VOID SiftDown(UINT64 *Records, UINTN Root, UINTN Count, UINTN Words) {
  for (UINTN Child = 2 * Root + 1; Child < Count; Root = Child, Child = 2 * Root + 1) {
    if (Child + 1 < Count && Records[(Child + 1) * Words] > Records[Child * Words]) {
      Child++;
    }
    if (Records[Root * Words] >= Records[Child * Words]) {
      return;
    }
    SwapRecords(Records, Root, Child, Words);
  }
}

// Heap sort into ascending order of the first word: n log n steps, no recursion.
static VOID SortRecords(UINT64 *Records, UINTN Count, UINTN Words) {
  for (UINTN Root = Count / 2; Root-- > 0;) {
    SiftDown(Records, Root, Count, Words);
  }
  for (UINTN End = Count; End-- > 1;) {
    SwapRecords(Records, 0, End, Words);
    SiftDown(Records, 0, End, Words);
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
  // Sorted, equal keys are neighbours.
  SortRecords(Keys, Count, 1);
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Index = 1; Index < Count; Index++) {
    if (Keys[Index] == Keys[Index - 1]) {
      Status = EFI_VOLUME_CORRUPTED;
    }
  }
  FreePool(Keys);
  return Status;
}

// The names of the index are checked, once, as CheckWritableApart collects them.
static BOOLEAN NamesValid(const PCD_DB_IMAGE *Image) {
  return Image->NameIndexOffset == 0 ||
         Inside(Image->NameIndexOffset, sizeof(TOKEN_NAME_ENTRY) * (UINT64)Image->TokenCount);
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
  CheckHasSkuList = HasSkuList;
  if (Extent < sizeof(PCD_DB_IMAGE) || Image->ExEntryCount > Image->TokenCount ||
      !Inside(Image->TokenWordTableOffset, 4 * (UINT64)Image->TokenCount) ||
      !Inside(Image->ExEntryTableOffset, sizeof(EX_TOKEN_ENTRY) * (UINT64)Image->ExEntryCount) ||
      !Inside(Image->GuidListOffset, sizeof(EFI_GUID) * (UINT64)Image->GuidCount) ||
      !Inside(Image->StringPoolOffset, 0) || !Inside(Image->SizePairTableOffset, 0)) {
    return FALSE;
  }
  return ExTableValid(Image, TotalTokenCount) && NamesValid(Image) && (!HasSkuList || SkuListValid(Image)) &&
         EveryToken(TokenStorageInside);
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

// The byte ranges of the image under check that every later access trusts, as (Start,
// End) pairs: the header, the tables (the size pairs apart: they are written), every
// descriptor and every string-pool string read later. Once merged they are disjoint and
// ascending. The size pair table is sized while the descriptors are collected.
static UINT64 *Trusted;
static UINTN TrustedCount;
static UINT64 PairTableLength;

// A range that meets or touches the last one collected joins it: descriptors and names
// laid out one after another, and a name shared by many entries, take one record.
static VOID Trust(UINT64 Start, UINT64 Length) {
  UINT64 End = Start + Length;
  if (Length == 0) {
    return;
  }
  UINT64 *Last = &Trusted[2 * (TrustedCount == 0 ? 0 : TrustedCount - 1)];
  if (TrustedCount != 0 && Start <= Last[1] && Last[0] <= End) {
    Last[0] = Start < Last[0] ? Start : Last[0];
    Last[1] = End > Last[1] ? End : Last[1];
    return;
  }
  Trusted[2 * TrustedCount] = Start;
  Trusted[2 * TrustedCount + 1] = End;
  TrustedCount++;
}

static BOOLEAN TrustDescriptors(LOCAL_TOKEN_WORD Word, UINT64 Size) {
  UINT64 Offset = TokenOffset(Word);
  PairTableLength += TokenSizeClass(Word) == 0 ? sizeof(SIZE_PAIR) : 0;
  if ((Word & TOKEN_HII_BIT) != 0) {
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckBase + Offset);
    Trust(Offset, sizeof(HII_VALUE_DESC));
    Trust(CheckPoolOffset + Desc->VariableNameOffset, PoolStringLength(Desc->VariableNameOffset, 2));
    if ((Word & TOKEN_KIND_STRING) != 0) {
      Trust(Desc->DefaultDataOffset, 4);
    }
  } else if (TokenKind(Word) == TOKEN_KIND_STRING || TokenKind(Word) == TOKEN_KIND_VPD) {
    Trust(Offset, sizeof(STRING_VALUE_DESC));
  }
  return TRUE;
}

// FALSE when a name of the name index has no terminator inside the extent.
static BOOLEAN CollectTrusted(const PCD_DB_IMAGE *Image) {
  Trust(0, sizeof(PCD_DB_IMAGE));
  Trust(Image->TokenWordTableOffset, 4 * (UINT64)Image->TokenCount);
  Trust(Image->ExEntryTableOffset, sizeof(EX_TOKEN_ENTRY) * (UINT64)Image->ExEntryCount);
  Trust(Image->GuidListOffset, sizeof(EFI_GUID) * (UINT64)Image->GuidCount);
  if (CheckHasSkuList) {
    Trust(Image->SkuListOffset, 8 + 8 * ReadUnaligned64(CheckBase + Image->SkuListOffset));
  }
  if (Image->NameIndexOffset != 0) {
    Trust(Image->NameIndexOffset, sizeof(TOKEN_NAME_ENTRY) * (UINT64)Image->TokenCount);
    const TOKEN_NAME_ENTRY *Names = (const TOKEN_NAME_ENTRY *)(CheckBase + Image->NameIndexOffset);
    // Space names first, then token names: each kind tends to repeat or run on, and a
    // name at the offset of the one before it is that one again.
    for (UINT32 Field = 0; Field < 2; Field++) {
      UINT64 Previous = 1ULL << 32;  // no 32-bit offset
      for (UINT32 Position = 0; Position < Image->TokenCount; Position++) {
        UINT32 NameOffset = Field == 0 ? Names[Position].SpaceNameOffset : Names[Position].TokenNameOffset;
        if (NameOffset == Previous) {
          continue;
        }
        Previous = NameOffset;
        UINT64 Length = PoolStringLength(NameOffset, 1);
        if (Length == 0) {
          return FALSE;
        }
        Trust(CheckPoolOffset + NameOffset, Length);
      }
    }
  }
  EveryToken(TrustDescriptors);
  // Sorted by start, each range either extends the last merged one or opens the next.
  SortRecords(Trusted, TrustedCount, 2);
  UINTN Merged = 0;
  for (UINTN Index = 0; Index < TrustedCount; Index++) {
    if (Merged == 0 || Trusted[2 * Index] > Trusted[2 * Merged - 1]) {
      Trusted[2 * Merged] = Trusted[2 * Index];
      Trusted[2 * Merged + 1] = Trusted[2 * Index + 1];
      Merged++;
    } else if (Trusted[2 * Index + 1] > Trusted[2 * Merged - 1]) {
      Trusted[2 * Merged - 1] = Trusted[2 * Index + 1];
    }
  }
  TrustedCount = Merged;
  return TRUE;
}

// TRUE when the Length bytes at Start meet no trusted range: the first range that ends
// after Start, found by binary search, must begin at or after their end.
static BOOLEAN TrustedApart(UINT64 Start, UINT64 Length) {
  UINTN Low = 0;
  UINTN High = TrustedCount;
  while (Low < High) {
    UINTN Middle = Low + (High - Low) / 2;
    if (Trusted[2 * Middle + 1] <= Start) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Length == 0 || Low == TrustedCount || Trusted[2 * Low] >= Start + Length;
}

// The storage that writes and HII refreshes store into must meet neither a trusted range
// nor the size pair table, which writes change too.
static BOOLEAN WritableApart(LOCAL_TOKEN_WORD Word, UINT64 Size) {
  UINT64 Offset = TokenOffset(Word);
  UINT64 Start;
  if ((Word & TOKEN_HII_BIT) != 0) {
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckBase + Offset);
    Start = (Word & TOKEN_KIND_STRING) != 0 ? CheckPoolOffset + Read32At(Desc->DefaultDataOffset)
                                            : Desc->DefaultDataOffset;
  } else if (TokenKind(Word) == TOKEN_KIND_DATA) {
    Start = Offset;
  } else if (TokenKind(Word) == TOKEN_KIND_STRING) {
    Start = CheckPoolOffset + Read32At(Offset);
  } else {
    return TRUE;  // nothing of the image is written
  }
  UINT64 Pairs = ((const PCD_DB_IMAGE *)CheckBase)->SizePairTableOffset;
  return TrustedApart(Start, Size) &&
         (Size == 0 || PairTableLength == 0 || Start + Size <= Pairs || Pairs + PairTableLength <= Start);
}

// A patch entry may store into a value or the CurrentSize of a size pair, never into a
// trusted range nor a MaxSize: a capacity raised by a later SKU selection would let
// writes run past the buffer that this check measured.
static BOOLEAN PatchTargetApart(UINT64 Offset, UINT64 TargetExtent) {
  UINT64 Pairs = ((const PCD_DB_IMAGE *)CheckBase)->SizePairTableOffset;
  BOOLEAN InMaxSize = Offset >= Pairs && Offset - Pairs < PairTableLength &&
                      (Offset - Pairs) % sizeof(SIZE_PAIR) < OFFSET_OF(SIZE_PAIR, CurrentSize);
  return !InMaxSize && TrustedApart(Offset, 1);
}

EFI_STATUS CheckWritableApart(const UINT8 *Container, UINT64 ContainerSize) {
  const PCD_DB_IMAGE *Image = (const PCD_DB_IMAGE *)CheckBase;
  // At most one range per table, three per token (an HII string's descriptor, name and
  // pool offset) and both names of each name index entry.
  Trusted = (UINT64 *)AllocatePool((6 + 5 * (UINTN)Image->TokenCount) * 2 * sizeof(UINT64));
  if (Trusted == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TrustedCount = 0;
  PairTableLength = 0;
  BOOLEAN Apart = CollectTrusted(Image) && TrustedApart(Image->SizePairTableOffset, PairTableLength) &&
                  EveryToken(WritableApart) &&
                  (Container == NULL ||
                   EveryPatchEntry(Container, ContainerSize, Image->ImageSize, 0, PatchTargetApart));
  FreePool(Trusted);
  Trusted = NULL;
  return Apart ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}
