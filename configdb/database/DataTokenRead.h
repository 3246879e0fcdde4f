// The fixed-width read by token number in its common case, a data token whose value lies
// inside its image, kept short enough to inline into each read member.
#pragma once

#include "configdb/database/Database.h"

// ReadTokenValue(TokenNumber, Width) for Width 1, 2, 4 or 8, with the same result. The
// token word is fixed after assembly, so it is read before DatabaseLock is taken; the
// value is loaded under the lock. Every case but a data token whose Width bytes lie
// inside its image's extent (an invalid number, every other kind, HII ones included,
// bytes past the end) takes ReadTokenValue.
inline UINT64 ReadDataTokenValue(UINTN TokenNumber, UINTN Width) {
  if (IsValidTokenNumber(TokenNumber)) {
    const PCD_IMAGE_VIEW *View = TokenView(TokenNumber);
    LOCAL_TOKEN_WORD Word = ImageTokenWord(View->Image, TokenPosition(TokenNumber));
    UINT64 Offset = TokenOffset(Word);
    if (TokenKind(Word) == TOKEN_KIND_DATA && Offset + Width <= View->Extent) {
      const UINT8 *Value = ImageBytes(View->Image) + Offset;
      AcquireLock(&DatabaseLock);
      UINT64 Result = Width == 1   ? *Value
                      : Width == 2 ? ReadUnaligned16(Value)
                      : Width == 4 ? ReadUnaligned32(Value)
                                   : ReadUnaligned64(Value);
      ReleaseLock(&DatabaseLock);
      return Result;
    }
  }
  return ReadTokenValue(TokenNumber, Width);
}
