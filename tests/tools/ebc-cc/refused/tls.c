/*
 * Increments a thread-local counter and returns the new value as status.
 */
#include <Uefi.h>

_Thread_local int Counter;

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return (EFI_STATUS)++Counter;
}
