#include "base/BaseLib.h"

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  // A freestanding build never turns these loops into calls of memset or memcpy,
  // which in the firmware images are built on these very functions.
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID *CopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  if (To < From || To >= From + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    // The destination overlaps the tail of the source: copy backwards.
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

INTN CompareMem(const VOID *Left, const VOID *Right, UINTN Length) {
  const UINT8 *A = (const UINT8 *)Left;
  const UINT8 *B = (const UINT8 *)Right;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (INTN)A[Index] - (INTN)B[Index];
    }
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *Left, const EFI_GUID *Right) {
  return ReadUnaligned64(Left) == ReadUnaligned64(Right) &&
         ReadUnaligned64((const UINT8 *)Left + 8) == ReadUnaligned64((const UINT8 *)Right + 8);
}
