/* String helpers. */
#include "EbcLib.h"

UINTN strlen(const char *String) {
  UINTN Length = 0;
  while (String[Length]) ++Length;
  return Length;
}

/* The loop needs no test of *B: a B that ends first differs from a non-zero *A, so both pointers
   stop there. */
int strcmp(const char *A, const char *B) {
  while (*A && *A == *B) ++A, ++B;
  /* Without the casts, bytes from 0x80 up would sort below ASCII wherever plain char is signed. */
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
