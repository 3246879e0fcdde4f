/*
 * Aligns a local buffer to 32 bytes and returns its misalignment plus one.
 */
#include <Uefi.h>
EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  _Alignas(32) volatile char Buffer[64];
  Buffer[0] = 1;
  return ((UINTN)Buffer & 31) + Buffer[0];
}
