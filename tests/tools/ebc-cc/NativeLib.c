/* The ebc-cc library for a native build of the test programs, which gives the
   reference output. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <EbcLib.h>

/* Forwards the test programs' library calls to the host C library, so the same sources run
   natively. Printing goes through the printf family, pools through malloc, calloc and free, and
   the memory and string helpers through string.h. The four globals start as null and nothing here
   assigns them. */
EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

UINTN VPrint(CONST CHAR8 *Format, VA_LIST Arguments) { return (UINTN)vprintf(Format, Arguments); }

UINTN Print(CONST CHAR8 *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  int Count = vprintf(Format, Arguments);
  va_end(Arguments);
  /* A negative result from vprintf would turn into a huge UINTN. */
  return (UINTN)Count;
}

UINTN SPrint(CHAR8 *Buffer, UINTN Size, CONST CHAR8 *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  /* The count is the length of the whole text, so it can reach or exceed Size when the output was
     cut. */
  int Count = vsnprintf(Buffer, Size, Format, Arguments);
  va_end(Arguments);
  return (UINTN)Count;
}

VOID *AllocatePool(UINTN Size) { return malloc(Size); }
VOID *AllocateZeroPool(UINTN Size) { return calloc(1, Size); }
VOID FreePool(VOID *Buffer) { free(Buffer); }
/* memmove lets the two ranges overlap. */
VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) { return memmove(Destination, Source, Length); }
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { return memset(Buffer, Value, Length); }
VOID *ZeroMem(VOID *Buffer, UINTN Length) { return memset(Buffer, 0, Length); }
INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length) { return memcmp(A, B, Length); }
BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) { return memcmp(A, B, sizeof(EFI_GUID)) == 0; }
UINTN AsciiStrLen(CONST CHAR8 *String) { return strlen(String); }
INTN AsciiStrCmp(CONST CHAR8 *A, CONST CHAR8 *B) { return strcmp(A, B); }
