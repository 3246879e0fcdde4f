/*
 * Walks an image's tokens and its container's SKU patch records, calling a visitor for each token
 * or patch entry and stopping at the first failure. EveryToken relies on the token word table
 * having been bounds-checked before it runs.
 */
#include "configdb/database/ImageCheckWalk.h"

BOOLEAN EveryToken(const IMAGE_CHECK_CONTEXT *Context, TOKEN_VISIT Visit, VOID *State) {
  const PCD_DB_IMAGE *Image = Context->Image;
  // Only tokens of size class 0 have a pair, stored in token order, so the walk keeps a running
  // offset: with classes 4, 0, 0 the third token uses the second pair.
  UINT64 PairOffset = Image->SizePairTableOffset;
  for (UINT32 Position = 0; Position < Image->TokenCount; Position++) {
    LOCAL_TOKEN_WORD Word = CheckedRead32(Context, Image->TokenWordTableOffset + 4 * (UINT64)Position);
    UINT64 Size = TokenSizeClass(Word);
    if (Size == 0) {
      if (!RangeInside(Context, PairOffset, sizeof(SIZE_PAIR))) {
        return FALSE;
      }
      const SIZE_PAIR *Pair = (const SIZE_PAIR *)(CheckedBytes(Context) + PairOffset);
      // GetPointerTokenSize ignores CurrentSize for a word with this bit, so it is not held to
      // MaxSize.
      if ((Word & TOKEN_VPD_BIT) == 0 && Pair->CurrentSize > Pair->MaxSize) {
        return FALSE;
      }
      Size = Pair->MaxSize;
      PairOffset += sizeof(SIZE_PAIR);
    }
    if (!Visit(Context, State, Word, Size)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN EveryPatchEntry(const IMAGE_CHECK_CONTEXT *Context, PATCH_VISIT Visit, VOID *State) {
  const UINT8 *Container = Context->Container;
  UINT64 ContainerSize = Context->ContainerSize;
  for (UINT64 Start = FirstSkuRecordStart(Context->Image->ImageSize); Start < ContainerSize;) {
    // The loop condition keeps Start below ContainerSize, so this subtraction cannot wrap.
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
      if (!Visit(Context, State, SKU_PATCH_OFFSET(ReadUnaligned32(Entries + 4 * Index)))) {
        return FALSE;
      }
    }
    Start = NextSkuRecordStart(Start, RecordSize);
  }
  return TRUE;
}
