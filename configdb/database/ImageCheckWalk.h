// What the image checks share: bounds tests against the extent, string-pool strings,
// and the walks over every token and every SKU patch entry of an image. The token walk
// and the string scan are inline, so that each check's walk is compiled with its own
// visitor and character size.
#pragma once

#include "configdb/database/ImageValidation.h"
#include "base/BaseLib.h"

// Names Check as the one that refused the image; returns EFI_VOLUME_CORRUPTED.
inline EFI_STATUS RefuseImage(IMAGE_CHECK_CONTEXT *Context, IMAGE_CHECK Check) {
  Context->FailedCheck = Check;
  return EFI_VOLUME_CORRUPTED;
}

inline const UINT8 *CheckedBytes(const IMAGE_CHECK_CONTEXT *Context) { return (const UINT8 *)Context->Image; }
inline BOOLEAN RangeInside(const IMAGE_CHECK_CONTEXT *Context, UINT64 Offset, UINT64 Length) {
  return Offset <= Context->Extent && Length <= Context->Extent - Offset;
}
inline UINT32 CheckedRead32(const IMAGE_CHECK_CONTEXT *Context, UINT64 Offset) {
  return ReadUnaligned32(CheckedBytes(Context) + Offset);
}
inline UINT64 CheckedPoolOffset(const IMAGE_CHECK_CONTEXT *Context) { return Context->Image->StringPoolOffset; }

// Length, terminator included, of the NUL-terminated string of CharSize-byte characters
// at string-pool offset PoolOffset; 0 when its terminator is not inside the extent.
inline UINT64 PoolStringLength(const IMAGE_CHECK_CONTEXT *Context, UINT64 PoolOffset, UINTN CharSize) {
  const UINT8 *Bytes = CheckedBytes(Context);
  UINT64 Start = CheckedPoolOffset(Context) + PoolOffset;
  for (UINT64 At = Start; RangeInside(Context, At, CharSize); At += CharSize) {
    if (Bytes[At] == 0 && (CharSize == 1 || Bytes[At + 1] == 0)) {
      return At + CharSize - Start;
    }
  }
  return 0;
}

// Asks Visit about every token of the image with its value size (the size class, or
// MaxSize of its SIZE_PAIR), after checking that pair: inside the extent, and
// CurrentSize <= MaxSize unless the word has bit 30 set. FALSE at the first pair or
// visit that fails.
typedef BOOLEAN (*TOKEN_VISIT)(const IMAGE_CHECK_CONTEXT *Context, VOID *State, LOCAL_TOKEN_WORD Word, UINT64 Size);
BOOLEAN EveryToken(const IMAGE_CHECK_CONTEXT *Context, TOKEN_VISIT Visit, VOID *State);

// Walks the record chain of the context's container and asks Visit about every entry's
// image offset. FALSE when a record leaves the container or a visit fails.
typedef BOOLEAN (*PATCH_VISIT)(const IMAGE_CHECK_CONTEXT *Context, VOID *State, UINT64 Offset);
BOOLEAN EveryPatchEntry(const IMAGE_CHECK_CONTEXT *Context, PATCH_VISIT Visit, VOID *State);
