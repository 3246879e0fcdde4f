/*
 * Divides a volatile integer by 2.0, keeping double arithmetic at run time.
 */
#include <Uefi.h>

static volatile int Input = 3;

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  double Half = Input / 2.0;
  return (EFI_STATUS)Half;
}
