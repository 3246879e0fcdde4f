#include "base/BaseLib.h"

template <typename CHAR>
static UINTN Length(const CHAR *String) {
  UINTN Count = 0;
  while (String[Count] != 0) {
    Count++;
  }
  return Count;
}

template <typename CHAR>
static CHAR *Copy(CHAR *Destination, const CHAR *Source) {
  UINTN Index = 0;
  do {
    Destination[Index] = Source[Index];
  } while (Source[Index++] != 0);
  return Destination;
}

template <typename UNSIGNED, typename CHAR>
static INTN Compare(const CHAR *Left, const CHAR *Right) {
  while (*Left != 0 && *Left == *Right) {
    Left++;
    Right++;
  }
  return (INTN)(UNSIGNED)*Left - (INTN)(UNSIGNED)*Right;
}

UINTN AsciiStrLen(const CHAR8 *String) { return Length(String); }
UINTN StrLen(const CHAR16 *String) { return Length(String); }
CHAR8 *AsciiStrCpy(CHAR8 *Destination, const CHAR8 *Source) { return Copy(Destination, Source); }
CHAR16 *StrCpy(CHAR16 *Destination, const CHAR16 *Source) { return Copy(Destination, Source); }
INTN AsciiStrCmp(const CHAR8 *Left, const CHAR8 *Right) { return Compare<UINT8>(Left, Right); }
INTN StrCmp(const CHAR16 *Left, const CHAR16 *Right) { return Compare<UINT16>(Left, Right); }
