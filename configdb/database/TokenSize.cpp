#include "configdb/database/Database.h"

UINT32 CountPointerTokens(PCD_DB_IMAGE *Image, UINT32 Count, UINT16 *Before) {
  UINT32 Pointers = 0;
  for (UINT32 Position = 0; Position <= Count; Position++) {
    if (Before != NULL) {
      Before[Position] = (UINT16)Pointers;
    }
    if (Position < Count && TokenSizeClass(ImageTokenWord(Image, Position)) == 0) {
      Pointers++;
    }
  }
  return Pointers;
}

UINTN SizePairIndex(UINT32 Position, BOOLEAN IsPeiImage) {
  const PCD_IMAGE_VIEW *View = ImageView(IsPeiImage);
  return 2 * (UINTN)(View->PointersBefore != NULL ? View->PointersBefore[Position]
                                                  : CountPointerTokens(View->Image, Position, NULL));
}

SIZE_PAIR *TokenSizePair(UINTN TokenNumber) {
  if (!IsValidTokenNumber(TokenNumber) || TokenSizeClass(TokenWord(TokenNumber)) != 0) {
    return NULL;
  }
  PCD_DB_IMAGE *Image = TokenImage(TokenNumber);
  UINT16 *Table = (UINT16 *)(ImageBytes(Image) + Image->SizePairTableOffset);
  return (SIZE_PAIR *)(Table + SizePairIndex(TokenPosition(TokenNumber), TokenIsPei(TokenNumber)));
}

UINTN GetPointerTokenSize(UINTN Index, UINTN *MaxSize) {
  UINTN TokenNumber = Index + 1;
  UINTN Max = 0;
  UINTN Size = 0;
  if (IsValidTokenNumber(TokenNumber)) {
    LOCAL_TOKEN_WORD Word = TokenWord(TokenNumber);
    SIZE_PAIR *Pair = TokenSizePair(TokenNumber);
    // A token of size class 1 to 15 has no pair of its own: its storage is its class.
    Max = Pair == NULL ? TokenSizeClass(Word) : Pair->MaxSize;
    Size = Pair == NULL || (Word & TOKEN_VPD_BIT) != 0 ? Max : Pair->CurrentSize;
    // A SKU selected at run time may patch CurrentSize; the size in force never exceeds
    // the capacity the start-up check measured.
    Size = Size > Max ? Max : Size;
  }
  if (MaxSize != NULL) {
    *MaxSize = Max;
  }
  return Size;
}

BOOLEAN SetPointerTokenSize(UINTN Index0, UINTN *Size) {
  UINTN TokenNumber = Index0 + 1;
  LOCAL_TOKEN_WORD Word = TokenWord(TokenNumber);
  if ((Word & TOKEN_VPD_BIT) != 0) {
    return FALSE;
  }
  SIZE_PAIR *Pair = TokenSizePair(TokenNumber);
  UINTN MaxSize = Pair != NULL ? Pair->MaxSize : TokenSizeClass(Word);
  if (*Size <= MaxSize && *Size != ~(UINTN)0 && (Pair != NULL || *Size == MaxSize)) {
    if (Pair != NULL) {
      Pair->CurrentSize = (UINT16)*Size;
    }
    return TRUE;
  }
  *Size = MaxSize;
  return FALSE;
}

UINTN GetTokenSize(UINTN TokenNumber) { return GetPointerTokenSize(TokenNumber - 1, NULL); }
