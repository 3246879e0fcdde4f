/*
 * Implements the lock as a TPL raise; releasing marks it free before RestoreTPL can let pending
 * notifications run.
 */
#include "platform/DatabaseLock.h"
#include "platform/DriverGlobals.h"

EFI_LOCK DatabaseLock = {TPL_NOTIFY, TPL_APPLICATION, LOCK_RELEASED};

VOID AcquireLock(EFI_LOCK *Lock) {
  Lock->SavedTpl = BootServices->RaiseTPL(Lock->LockTpl);
  Lock->LockState = LOCK_ACQUIRED;
}

VOID ReleaseLock(EFI_LOCK *Lock) {
  Lock->LockState = LOCK_RELEASED;
  BootServices->RestoreTPL(Lock->SavedTpl);
}
