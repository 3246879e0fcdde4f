/*
 * Declares setjmp by hand and picks the returned status by its result.
 */
#include <Uefi.h>

typedef UINT64 jmp_buf[8];
int setjmp(jmp_buf Buffer);
static jmp_buf Saved;

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (setjmp(Saved)) return EFI_ABORTED;
  return EFI_SUCCESS;
}
