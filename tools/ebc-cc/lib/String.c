/* String helpers. */
#include "EbcLib.h"

UINTN strlen(const char *String) {
  UINTN Length = 0;
  while (String[Length]) ++Length;
  return Length;
}

int strcmp(const char *A, const char *B) {
  while (*A && *A == *B) ++A, ++B;
  /* Compared as unsigned bytes, so 0xC3 sorts after 'z' even where char is signed. */
  return (unsigned char)*A - (unsigned char)*B;
}

UINTN AsciiStrLen(CONST CHAR8 *String) { return strlen(String); }
INTN AsciiStrCmp(CONST CHAR8 *A, CONST CHAR8 *B) { return strcmp(A, B); }

UINTN StrLen(CONST CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length]) ++Length;
  return Length;
}

INTN StrCmp(CONST CHAR16 *A, CONST CHAR16 *B) {
  while (*A && *A == *B) ++A, ++B;
  return (INTN)*A - (INTN)*B;
}

EFI_STATUS AsciiStrToUcs2(CHAR16 *Destination, UINTN Size, CONST CHAR8 *Source) {
  UINTN Length = strlen(Source);
  /* Size counts characters including the NUL: a text of 4 needs 5. One that does not fit leaves
     Destination untouched. */
  if (Length >= Size) return EFI_BUFFER_TOO_SMALL;
  for (UINTN I = 0; I <= Length; ++I) Destination[I] = (UINT8)Source[I];
  return EFI_SUCCESS;
}

EFI_STATUS Ucs2StrToAscii(CHAR8 *Destination, UINTN Size, CONST CHAR16 *Source) {
  UINTN Length = StrLen(Source);
  if (Length >= Size) return EFI_BUFFER_TOO_SMALL;
  for (UINTN I = 0; I <= Length; ++I) Destination[I] = Source[I] < 0x80 ? (CHAR8)Source[I] : '?';
  return EFI_SUCCESS;
}
