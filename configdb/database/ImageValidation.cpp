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

// A value that writes and HII refreshes store into must not overlap the header or the
// descriptor that locates it: a store there would rewrite, after this check, the fields
// that every later access trusts (a cached HII value over its own GUID index, say).
static BOOLEAN Apart(UINT64 Start, UINT64 Length, UINT64 OtherStart, UINT64 OtherLength) {
  return Start + Length <= OtherStart || OtherStart + OtherLength <= Start;
}

static BOOLEAN WritableValueApart(UINT64 Start, UINT64 Size, UINT64 Descriptor, UINT64 DescriptorSize) {
  return Apart(Start, Size, 0, sizeof(PCD_DB_IMAGE)) && Apart(Start, Size, Descriptor, DescriptorSize);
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
  return ExTableValid(Image, TotalTokenCount) && NamesValid(Image) && TokensValid(Image) &&
         (!HasSkuList || SkuListValid(Image));
}

BOOLEAN ValidateSkuRecords(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize, UINT64 TargetExtent) {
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
      if (SKU_PATCH_OFFSET(ReadUnaligned32(Entries + 4 * Index)) >= TargetExtent) {
        return FALSE;
      }
    }
    Start = NextSkuRecordStart(Start, RecordSize);
  }
  return TRUE;
}
