// A lock that excludes notification functions by raising the task priority level.
#pragma once

#include "platform/Uefi.h"

#define LOCK_RELEASED 1
#define LOCK_ACQUIRED 2

struct EFI_LOCK {
  EFI_TPL LockTpl;
  EFI_TPL SavedTpl;
  UINTN LockState;
};

// configdb's lock over token resolution and stores, at TPL_NOTIFY. Callers never nest it.
extern EFI_LOCK DatabaseLock;

VOID AcquireLock(EFI_LOCK *Lock);
VOID ReleaseLock(EFI_LOCK *Lock);
