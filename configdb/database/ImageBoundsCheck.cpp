#include "configdb/database/ImageCheckWalk.h"

static BOOLEAN PoolBufferInside(const IMAGE_CHECK_CONTEXT *Context, UINT64 PoolOffset, UINT64 Length) {
  return RangeInside(Context, CheckedPoolOffset(Context) + PoolOffset, Length);
}

// Value storage of one token, Size bytes: its descriptor and everything it locates.
static BOOLEAN TokenStorageInside(const IMAGE_CHECK_CONTEXT *Context, VOID *State, LOCAL_TOKEN_WORD Word, UINT64 Size) {
  UINT64 Offset = TokenOffset(Word);
  if ((Word & TOKEN_HII_BIT) != 0) {
    if (!RangeInside(Context, Offset, sizeof(HII_VALUE_DESC))) {
      return FALSE;
    }
    const HII_VALUE_DESC *Desc = (const HII_VALUE_DESC *)(CheckedBytes(Context) + Offset);
    // The name is handed to the variable services as a CHAR16 string, which UEFI
    // requires to be 2-byte aligned.
    UINTN NameAddress = (UINTN)CheckedBytes(Context) + (UINTN)CheckedPoolOffset(Context) + Desc->VariableNameOffset;
    if (Desc->VariableGuidIndex >= Context->Image->GuidCount || (NameAddress & 1) != 0 ||
        PoolStringLength(Context, Desc->VariableNameOffset, 2) == 0) {
      return FALSE;
    }
    if ((Word & TOKEN_KIND_STRING) != 0) {
      return RangeInside(Context, Desc->DefaultDataOffset, 4) &&
             PoolBufferInside(Context, CheckedRead32(Context, Desc->DefaultDataOffset), Size);
    }
    return RangeInside(Context, Desc->DefaultDataOffset, Size);
  }
  switch (TokenKind(Word)) {
    case TOKEN_KIND_DATA: return RangeInside(Context, Offset, Size);
    case TOKEN_KIND_STRING:
      return RangeInside(Context, Offset, 4) && PoolBufferInside(Context, CheckedRead32(Context, Offset), Size);
    case TOKEN_KIND_VPD: return RangeInside(Context, Offset, sizeof(VPD_VALUE_DESC));
    default: return TRUE;  // no value location
  }
}

// An entry names a GUID of the image's list and a token of the database.
static BOOLEAN ExEntryValid(const PCD_DB_IMAGE *Image, const EX_TOKEN_ENTRY *Entry, UINT32 TotalTokenCount) {
  // Token numbers count from 1 and GUID indexes from 0: with 10 tokens, 1 to 10 pass while 0 and
  // 11 fail.
  return Entry->GuidIndex < Image->GuidCount && Entry->TokenNumber != 0 && Entry->TokenNumber <= TotalTokenCount;
}

static BOOLEAN ExEntriesValid(const IMAGE_CHECK_CONTEXT *Context, UINT32 TotalTokenCount) {
  const PCD_DB_IMAGE *Image = Context->Image;
  const EX_TOKEN_ENTRY *Entries = (const EX_TOKEN_ENTRY *)(CheckedBytes(Context) + Image->ExEntryTableOffset);
  for (UINT32 Index = 0; Index < Image->ExEntryCount; Index++) {
    if (!ExEntryValid(Image, &Entries[Index], TotalTokenCount)) {
      return FALSE;
    }
  }
  return TRUE;
}

static BOOLEAN TablesInside(const IMAGE_CHECK_CONTEXT *Context) {
  const PCD_DB_IMAGE *Image = Context->Image;
  // Counts are widened before they are multiplied: 0x40000000 tokens of 4 bytes would come to 0 in
  // 32 bits. The string pool and the size pairs get only their starts tested here; their contents
  // are tested as tokens reach them.
  return RangeInside(Context, Image->TokenWordTableOffset, 4 * (UINT64)Image->TokenCount) &&
         RangeInside(Context, Image->ExEntryTableOffset, sizeof(EX_TOKEN_ENTRY) * (UINT64)Image->ExEntryCount) &&
         RangeInside(Context, Image->GuidListOffset, sizeof(EFI_GUID) * (UINT64)Image->GuidCount) &&
         RangeInside(Context, Image->StringPoolOffset, 0) && RangeInside(Context, Image->SizePairTableOffset, 0);
}

// The names of the index are checked, once, as CheckWritableApart collects them.
static BOOLEAN NameIndexInside(const IMAGE_CHECK_CONTEXT *Context) {
  const PCD_DB_IMAGE *Image = Context->Image;
  return Image->NameIndexOffset == 0 ||
         RangeInside(Context, Image->NameIndexOffset, sizeof(TOKEN_NAME_ENTRY) * (UINT64)Image->TokenCount);
}

static BOOLEAN SkuListInside(const IMAGE_CHECK_CONTEXT *Context) {
  UINT64 Offset = Context->Image->SkuListOffset;
  if (!RangeInside(Context, Offset, 8)) {
    return FALSE;
  }
  UINT64 Count = ReadUnaligned64(CheckedBytes(Context) + Offset);
  // Dividing the room left avoids 8 * Count, which could wrap for a 64-bit Count. With Extent 100
  // and Offset 60, (100 - 60 - 8) / 8 = 4 entries fit.
  return Count <= (Context->Extent - Offset - 8) / 8;
}

EFI_STATUS CheckImageBounds(IMAGE_CHECK_CONTEXT *Context, UINT32 TotalTokenCount) {
  const PCD_DB_IMAGE *Image = Context->Image;
  if (Context->Extent < sizeof(PCD_DB_IMAGE) || Image->ExEntryCount > Image->TokenCount) {
    return RefuseImage(Context, IMAGE_CHECK_HEADER);
  }
  if (!TablesInside(Context)) {
    return RefuseImage(Context, IMAGE_CHECK_TABLE_BOUNDS);
  }
  if (!ExEntriesValid(Context, TotalTokenCount)) {
    return RefuseImage(Context, IMAGE_CHECK_EX_ENTRIES);
  }
  if (!NameIndexInside(Context)) {
    return RefuseImage(Context, IMAGE_CHECK_NAME_INDEX);
  }
  if (Context->HasSkuList && !SkuListInside(Context)) {
    return RefuseImage(Context, IMAGE_CHECK_SKU_LIST);
  }
  if (!EveryToken(Context, TokenStorageInside, NULL)) {
    return RefuseImage(Context, IMAGE_CHECK_TOKEN_STORAGE);
  }
  return EFI_SUCCESS;
}

static BOOLEAN PatchTargetInside(const IMAGE_CHECK_CONTEXT *Context, VOID *State, UINT64 Offset) {
  // An entry patches one byte, so an offset equal to Extent is already one too far.
  return Offset < Context->Extent;
}

EFI_STATUS CheckSkuRecords(IMAGE_CHECK_CONTEXT *Context) {
  return EveryPatchEntry(Context, PatchTargetInside, NULL) ? EFI_SUCCESS
                                                           : RefuseImage(Context, IMAGE_CHECK_SKU_RECORDS);
}
