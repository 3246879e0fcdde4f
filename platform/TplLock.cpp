/*
 * Pairs a TPL raise with its restore through SavedTpl, so each acquire needs a matching release.
 */
#include "platform/TplLock.h"

#include "platform/DriverGlobals.h"

VOID AcquireLock(EFI_LOCK *Lock) {
  Lock->SavedTpl = BootServices->RaiseTPL(Lock->LockTpl);
  Lock->LockState = LOCK_ACQUIRED;
}

VOID ReleaseLock(EFI_LOCK *Lock) {
  // The state changes before the level drops, because RestoreTPL can run pending notifications
  // that take this lock.
  Lock->LockState = LOCK_RELEASED;
  BootServices->RestoreTPL(Lock->SavedTpl);
}
