/*
 * Allocations all go through AllocatePoolOfType, which turns any status but EFI_SUCCESS into null.
 * The zeroing and copying variants touch the buffer only after that test, and FreePool gives it
 * back.
 */
#include "platform/Pool.h"

#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"

VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = NULL;
  if (BootServices->AllocatePool(PoolType, Size, &Buffer) != EFI_SUCCESS) {
    return NULL;
  }
  return Buffer;
}

VOID *AllocatePool(UINTN Size) { return AllocatePoolOfType(EfiBootServicesData, Size); }

VOID *AllocateZeroPool(UINTN Size) {
  VOID *Buffer = AllocatePool(Size);
  // Relies on ZeroMem returning the buffer it was given.
  return Buffer == NULL ? NULL : ZeroMem(Buffer, Size);
}

VOID *AllocateCopyPool(UINTN Size, const VOID *Source) {
  VOID *Buffer = AllocatePool(Size);
  // Source must have Size readable bytes, as the whole length is copied.
  return Buffer == NULL ? NULL : CopyMem(Buffer, Source, Size);
}

VOID FreePool(VOID *Buffer) { BootServices->FreePool(Buffer); }
