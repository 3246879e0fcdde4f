#include "configdb/database/ImageCheckWalk.h"
#include "platform/Pool.h"

// The byte ranges of the image under check that every later access trusts, as (Start,
// End) pairs: the header, the tables (the size pairs apart: they are written), every
// descriptor and every string-pool string read later. Once merged they are disjoint and
// ascending. The size pair table is sized while the descriptors are collected.
struct TRUSTED_RANGES {
  UINT64 *Ranges;
  UINTN Count;
  UINT64 PairTableLength;
};

// A range that meets or touches the last one collected joins it: descriptors and names
// laid out one after another, and a name shared by many entries, take one record.
static VOID Trust(TRUSTED_RANGES *Trusted, UINT64 Start, UINT64 Length) {
  UINT64 End = Start + Length;
  if (Length == 0) {
    return;
  }
  UINT64 *Last = &Trusted->Ranges[2 * (Trusted->Count == 0 ? 0 : Trusted->Count - 1)];
  if (Trusted->Count != 0 && Start <= Last[1] && Last[0] <= End) {
    Last[0] = Start < Last[0] ? Start : Last[0];
    Last[1] = End > Last[1] ? End : Last[1];
    return;
  }
  Trusted->Ranges[2 * Trusted->Count] = Start;
  Trusted->Ranges[2 * Trusted->Count + 1] = End;
  Trusted->Count++;
}

static BOOLEAN TrustDescriptors(const IMAGE_CHECK_CONTEXT *Context, VOID *State, LOCAL_TOKEN_WORD Word, UINT64 Size) {
  TRUSTED_RANGES *Trusted = (TRUSTED_RANGES *)State;
  UINT64 Offset = TokenOffset(Word);
  Trusted->PairTableLength += TokenSizeClass(Word) == 0 ? sizeof(SIZE_PAIR) : 0;
  if ((Word & TOKEN_HII_BIT) != 0) {
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckedBytes(Context) + Offset);
    Trust(Trusted, Offset, sizeof(HII_VALUE_DESC));
    Trust(Trusted, CheckedPoolOffset(Context) + Desc->VariableNameOffset,
          PoolStringLength(Context, Desc->VariableNameOffset, 2));
    if ((Word & TOKEN_KIND_STRING) != 0) {
      Trust(Trusted, Desc->DefaultDataOffset, 4);
    }
  } else if (TokenKind(Word) == TOKEN_KIND_STRING || TokenKind(Word) == TOKEN_KIND_VPD) {
    Trust(Trusted, Offset, sizeof(STRING_VALUE_DESC));
  }
  return TRUE;
}

// FALSE when a name of the name index has no terminator inside the extent.
static BOOLEAN TrustNames(const IMAGE_CHECK_CONTEXT *Context, TRUSTED_RANGES *Trusted) {
  const PCD_DB_IMAGE *Image = Context->Image;
  Trust(Trusted, Image->NameIndexOffset, sizeof(TOKEN_NAME_ENTRY) * (UINT64)Image->TokenCount);
  const TOKEN_NAME_ENTRY *Names = (const TOKEN_NAME_ENTRY *)(CheckedBytes(Context) + Image->NameIndexOffset);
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
      UINT64 Length = PoolStringLength(Context, NameOffset, 1);
      if (Length == 0) {
        return FALSE;
      }
      Trust(Trusted, CheckedPoolOffset(Context) + NameOffset, Length);
    }
  }
  return TRUE;
}

// Sorted by start, each range either extends the last merged one or opens the next.
static VOID MergeTrusted(TRUSTED_RANGES *Trusted) {
  UINT64 *Ranges = Trusted->Ranges;
  SortUint64Records(Ranges, Trusted->Count, 2);
  UINTN Merged = 0;
  for (UINTN Index = 0; Index < Trusted->Count; Index++) {
    if (Merged == 0 || Ranges[2 * Index] > Ranges[2 * Merged - 1]) {
      Ranges[2 * Merged] = Ranges[2 * Index];
      Ranges[2 * Merged + 1] = Ranges[2 * Index + 1];
      Merged++;
    } else if (Ranges[2 * Index + 1] > Ranges[2 * Merged - 1]) {
      Ranges[2 * Merged - 1] = Ranges[2 * Index + 1];
    }
  }
  Trusted->Count = Merged;
}

// Collects and merges the trusted ranges of the whole image and sizes the size pair
// table; FALSE when a name of the name index has no terminator inside the extent.
static BOOLEAN CollectTrusted(const IMAGE_CHECK_CONTEXT *Context, TRUSTED_RANGES *Trusted) {
  const PCD_DB_IMAGE *Image = Context->Image;
  Trust(Trusted, 0, sizeof(PCD_DB_IMAGE));
  Trust(Trusted, Image->TokenWordTableOffset, 4 * (UINT64)Image->TokenCount);
  Trust(Trusted, Image->ExEntryTableOffset, sizeof(EX_TOKEN_ENTRY) * (UINT64)Image->ExEntryCount);
  Trust(Trusted, Image->GuidListOffset, sizeof(EFI_GUID) * (UINT64)Image->GuidCount);
  if (Context->HasSkuList) {
    Trust(Trusted, Image->SkuListOffset, 8 + 8 * ReadUnaligned64(CheckedBytes(Context) + Image->SkuListOffset));
  }
  if (Image->NameIndexOffset != 0 && !TrustNames(Context, Trusted)) {
    return FALSE;
  }
  EveryToken(Context, TrustDescriptors, Trusted);
  MergeTrusted(Trusted);
  return TRUE;
}

// TRUE when the Length bytes at Start meet no trusted range: the first range that ends
// after Start, found by binary search, must begin at or after their end.
static BOOLEAN TrustedApart(const TRUSTED_RANGES *Trusted, UINT64 Start, UINT64 Length) {
  UINTN Low = 0;
  UINTN High = Trusted->Count;
  while (Low < High) {
    UINTN Middle = Low + (High - Low) / 2;
    if (Trusted->Ranges[2 * Middle + 1] <= Start) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Length == 0 || Low == Trusted->Count || Trusted->Ranges[2 * Low] >= Start + Length;
}

// The storage that writes and HII refreshes store into must meet neither a trusted range
// nor the size pair table, which writes change too.
static BOOLEAN WritableApart(const IMAGE_CHECK_CONTEXT *Context, VOID *State, LOCAL_TOKEN_WORD Word, UINT64 Size) {
  const TRUSTED_RANGES *Trusted = (const TRUSTED_RANGES *)State;
  UINT64 Offset = TokenOffset(Word);
  UINT64 Start;
  if ((Word & TOKEN_HII_BIT) != 0) {
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckedBytes(Context) + Offset);
    Start = (Word & TOKEN_KIND_STRING) != 0
                ? CheckedPoolOffset(Context) + CheckedRead32(Context, Desc->DefaultDataOffset)
                : Desc->DefaultDataOffset;
  } else if (TokenKind(Word) == TOKEN_KIND_DATA) {
    Start = Offset;
  } else if (TokenKind(Word) == TOKEN_KIND_STRING) {
    Start = CheckedPoolOffset(Context) + CheckedRead32(Context, Offset);
  } else {
    return TRUE;  // nothing of the image is written
  }
  UINT64 Pairs = Context->Image->SizePairTableOffset;
  UINT64 PairTableLength = Trusted->PairTableLength;
  return TrustedApart(Trusted, Start, Size) &&
         (Size == 0 || PairTableLength == 0 || Start + Size <= Pairs || Pairs + PairTableLength <= Start);
}

// A patch entry may store into a value or the CurrentSize of a size pair, never into a
// trusted range nor a MaxSize: a capacity raised by a later SKU selection would let
// writes run past the buffer that this check measured.
static BOOLEAN PatchTargetApart(const IMAGE_CHECK_CONTEXT *Context, VOID *State, UINT64 Offset) {
  const TRUSTED_RANGES *Trusted = (const TRUSTED_RANGES *)State;
  UINT64 Pairs = Context->Image->SizePairTableOffset;
  BOOLEAN InMaxSize = Offset >= Pairs && Offset - Pairs < Trusted->PairTableLength &&
                      (Offset - Pairs) % sizeof(SIZE_PAIR) < OFFSET_OF(SIZE_PAIR, CurrentSize);
  return !InMaxSize && TrustedApart(Trusted, Offset, 1);
}

// Which check refuses the image, or IMAGE_CHECK_NONE when the writable storage and the
// patched bytes stay apart from every trusted range.
static IMAGE_CHECK FindTrustedOverlap(const IMAGE_CHECK_CONTEXT *Context, TRUSTED_RANGES *Trusted) {
  if (!CollectTrusted(Context, Trusted)) {
    return IMAGE_CHECK_NAME_INDEX;
  }
  if (!TrustedApart(Trusted, Context->Image->SizePairTableOffset, Trusted->PairTableLength) ||
      !EveryToken(Context, WritableApart, Trusted)) {
    return IMAGE_CHECK_WRITABLE_RANGES;
  }
  return EveryPatchEntry(Context, PatchTargetApart, Trusted) ? IMAGE_CHECK_NONE : IMAGE_CHECK_PATCH_TARGETS;
}

EFI_STATUS CheckWritableApart(IMAGE_CHECK_CONTEXT *Context) {
  // At most one range per table, three per token (an HII string's descriptor, name and
  // pool offset) and both names of each name index entry.
  TRUSTED_RANGES Trusted = {NULL, 0, 0};
  Trusted.Ranges = (UINT64 *)AllocatePool((6 + 5 * (UINTN)Context->Image->TokenCount) * 2 * sizeof(UINT64));
  if (Trusted.Ranges == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IMAGE_CHECK Overlap = FindTrustedOverlap(Context, &Trusted);
  FreePool(Trusted.Ranges);
  return Overlap == IMAGE_CHECK_NONE ? EFI_SUCCESS : RefuseImage(Context, Overlap);
}
