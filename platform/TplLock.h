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

// A released lock at the given level, for a static initialiser.
#define EFI_INITIALIZE_LOCK_VARIABLE(Tpl) \
  { (Tpl), TPL_APPLICATION, LOCK_RELEASED }

// Raises to LockTpl and keeps the previous level; LockState is not tested, so callers
// never nest one lock.
VOID AcquireLock(EFI_LOCK *Lock);
VOID ReleaseLock(EFI_LOCK *Lock);
