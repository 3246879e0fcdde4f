/* Pool and memory helpers. */
#include "EbcLib.h"

/* Wraps the boot services' pool and page calls so that failure comes back as NULL, and supplies
   the byte loops that fill, copy and compare memory. The allocators work only once gBS is set. The
   UEFI-style names are thin layers over the C functions, and CopyMem goes through memmove, so its
   ranges may overlap. */
VOID *AllocatePool(UINTN Size) {
  VOID *Buffer;
  return EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer)) ? NULL : Buffer;
}

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  return Buffer ? SetMem(Buffer, Size, 0) : NULL;
}

VOID FreePool(VOID *Buffer) {
  if (Buffer) gBS->FreePool(Buffer);
}

void *memcpy(void *Destination, const void *Source, UINTN Length) {
  UINT8 *D = Destination;
  const UINT8 *S = Source;
  while (Length--) *D++ = *S++;
  return Destination;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  UINT8 *D = Destination;
  const UINT8 *S = Source;
  /* Relies on memcpy copying upwards: with Destination at or below Source, each byte is read
     before it is overwritten. Otherwise the copy runs downwards, so moving 3 bytes from offset 0
     to 1 writes offsets 3, 2, 1. */
  if (D <= S) return memcpy(Destination, Source, Length);
  while (Length--) D[Length] = S[Length];
  return Destination;
}

void *memset(void *Buffer, int Value, UINTN Length) {
  UINT8 *B = Buffer;
  while (Length--) *B++ = (UINT8)Value;
  return Buffer;
}

int memcmp(const void *A, const void *B, UINTN Length) {
  const UINT8 *X = A, *Y = B;
  for (UINTN I = 0; I < Length; ++I)
    if (X[I] != Y[I]) return X[I] < Y[I] ? -1 : 1;
  return 0;
}

VOID *CopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) { return memmove(Destination, Source, Length); }
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { return memset(Buffer, Value, Length); }
VOID *ZeroMem(VOID *Buffer, UINTN Length) { return memset(Buffer, 0, Length); }
INTN CompareMem(CONST VOID *A, CONST VOID *B, UINTN Length) { return memcmp(A, B, Length); }
BOOLEAN CompareGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) { return memcmp(A, B, sizeof(EFI_GUID)) == 0; }

VOID *AllocatePages(UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory;
  if (EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Memory))) return NULL;
  return (VOID *)(UINTN)Memory;
}

/* Pages must be the count given to AllocatePages, as no size is kept with the block. */
VOID FreePages(VOID *Buffer, UINTN Pages) {
  if (Buffer) gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
}

EFI_GUID *CopyGuid(EFI_GUID *Destination, CONST EFI_GUID *Source) {
  return memmove(Destination, Source, sizeof(EFI_GUID));
}
