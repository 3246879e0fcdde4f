/*
 * Runs one inline assembly instruction, volatile so that it stays.
 */
#include <Uefi.h>

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  __asm__ volatile("nop");
  return EFI_SUCCESS;
}
