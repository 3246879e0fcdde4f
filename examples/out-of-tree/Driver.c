/* A boot-service driver built against the installed toolchain: prints a greeting when
   it starts and returns EFI_SUCCESS. */
#include <EbcLib.h>

#include "Greeting.h"

EFI_STATUS EFIAPI EfiMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EbcLibInitialize(ImageHandle, SystemTable);
  Print("%s, %d + %d = %d.\n", GREETING, 20, 22, 20 + 22);
  return EFI_SUCCESS;
}
