/* The small UEFI library of ebc-cc programs: the image's handles, formatted output to
   ConOut, pool and page memory, string, memory, GUID and device path helpers, and
   DEBUG/ASSERT. (The C library's headers are stdio.h, stdlib.h, string.h ...) */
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

/* Formatted output to ConOut, from an ASCII format: %d %i %u %o %x %X %p (16 hex
   digits) %c (a CHAR16) %s (CHAR8 string) %S (CHAR16 string) %n %%, with printf's
   flags, width, precision ('*' too) and length modifiers (l, ll, j, z and t all
   64-bit). An unknown conversion consumes its argument and is written as it stands.
   "\n" is written as "\r\n". Returns the number of characters of the text. */
UINTN Print(CONST CHAR8 *Format, ...);
UINTN VPrint(CONST CHAR8 *Format, VA_LIST Arguments);
/* The same into Buffer of Size characters, always NUL-terminated when Size > 0;
   returns the length the whole text needs. */
UINTN SPrint(CHAR8 *Buffer, UINTN Size, CONST CHAR8 *Format, ...);

VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID FreePool(VOID *Buffer);
/* Pages of boot services data anywhere in memory; NULL when there are none. */
VOID *AllocatePages(UINTN Pages);
VOID FreePages(VOID *Buffer, UINTN Pages);

VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length);
BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B);
EFI_GUID *CopyGuid(EFI_GUID *Destination, CONST EFI_GUID *Source);
UINTN AsciiStrLen(CONST CHAR8 *String);
INTN AsciiStrCmp(CONST CHAR8 *A, CONST CHAR8 *B);
UINTN StrLen(CONST CHAR16 *String);
INTN StrCmp(CONST CHAR16 *A, CONST CHAR16 *B);
/* Source converted into Destination of Size characters, the NUL included:
   EFI_BUFFER_TOO_SMALL (and nothing written) where it does not fit. Characters
   outside ASCII become '?' on the way to CHAR8. */
EFI_STATUS AsciiStrToUcs2(CHAR16 *Destination, UINTN Size, CONST CHAR8 *Source);
EFI_STATUS Ucs2StrToAscii(CHAR8 *Destination, UINTN Size, CONST CHAR16 *Source);

/* Device paths (UefiDevicePath.h walks them): the size of the whole path, its end node
   included; a copy in pool; a new path of Path with Node appended before its end.
   The copies are NULL when no pool is left. */
UINTN GetDevicePathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(CONST EFI_DEVICE_PATH_PROTOCOL *Path,
                                               CONST EFI_DEVICE_PATH_PROTOCOL *Node);

/* DEBUG((Format, ...)) prints "FILE:LINE: " and the text to StdErr; ASSERT(Condition)
   prints "FILE:LINE: ASSERT failed: Condition" there and ends the image with
   EFI_ABORTED (where Exit cannot, it stops). Both are nothing under NDEBUG. */
#ifdef NDEBUG
#define DEBUG(Arguments) ((VOID)0)
#define ASSERT(Condition) ((VOID)0)
#else
#define DEBUG(Arguments) (EbcDebugLocation(__FILE__, __LINE__), EbcDebugPrint Arguments)
#define ASSERT(Condition) ((Condition) ? (VOID)0 : EbcAssertFailed(__FILE__, __LINE__, #Condition))
#endif
VOID EbcDebugLocation(CONST CHAR8 *File, UINTN Line);
UINTN EbcDebugPrint(CONST CHAR8 *Format, ...);
_Noreturn VOID EbcAssertFailed(CONST CHAR8 *File, UINTN Line, CONST CHAR8 *Condition);

/* CR that ASSERTs the structure's Signature member. */
#undef CR
#define CR(Pointer, Type, Field, TheSignature) \
  (ASSERT(BASE_CR(Pointer, Type, Field)->Signature == (TheSignature)), BASE_CR(Pointer, Type, Field))

/* The C names the compiler may call for struct copies and that C code uses. */
void *memcpy(void *Destination, const void *Source, UINTN Length);
void *memmove(void *Destination, const void *Source, UINTN Length);
void *memset(void *Buffer, int Value, UINTN Length);
int memcmp(const void *A, const void *B, UINTN Length);
UINTN strlen(const char *String);
int strcmp(const char *A, const char *B);

#endif
