/*
 * Calls a function that this source declares but does not define.
 */
#include <Uefi.h>

int Missing(int);

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return (EFI_STATUS)Missing(2);
}
