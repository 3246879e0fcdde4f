// Pool allocation wrappers over the captured boot services.
#pragma once

#include "platform/Uefi.h"

// EfiBootServicesData unless a type is given. Null on failure.
VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN Size);
VOID *AllocatePool(UINTN Size);
VOID *AllocateZeroPool(UINTN Size);
VOID *AllocateCopyPool(UINTN Size, const VOID *Source);
VOID FreePool(VOID *Buffer);
