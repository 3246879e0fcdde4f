/* The small C library of ebc-cc programs: the image's handles, formatted output to
   ConOut, pool memory and string and memory helpers. */
#ifndef EBC_CC_EBC_LIB_H
#define EBC_CC_EBC_LIB_H

#include "Uefi.h"

/* Set by the start routine before main runs; a program with its own EfiMain sets them
   with EbcLibInitialize. */
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
VOID EbcLibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Formatted output to ConOut, from an ASCII format: %d %i %u %x %X %p %c %s (CHAR8
   string) %S (CHAR16 string) %%, with the l and ll length modifiers (both 64-bit), a
   field width, '0' padding and '-' for left alignment. "\n" is written as "\r\n".
   Returns the number of characters written. */
UINTN Print(CONST CHAR8 *Format, ...);
UINTN VPrint(CONST CHAR8 *Format, VA_LIST Arguments);
/* The same into Buffer of Size characters, always NUL-terminated when Size > 0;
   returns the length the whole text needs. */
UINTN SPrint(CHAR8 *Buffer, UINTN Size, CONST CHAR8 *Format, ...);

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID FreePool(VOID *Buffer);

VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length);
BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B);
UINTN AsciiStrLen(CONST CHAR8 *String);
INTN AsciiStrCmp(CONST CHAR8 *A, CONST CHAR8 *B);
UINTN StrLen(CONST CHAR16 *String);
INTN StrCmp(CONST CHAR16 *A, CONST CHAR16 *B);

/* The C names the compiler may call for struct copies and that C code uses. */
void *memcpy(void *Destination, const void *Source, UINTN Length);
void *memmove(void *Destination, const void *Source, UINTN Length);
void *memset(void *Buffer, int Value, UINTN Length);
int memcmp(const void *A, const void *B, UINTN Length);
UINTN strlen(const char *String);
int strcmp(const char *A, const char *B);

#endif
