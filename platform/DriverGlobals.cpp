/*
 * Keeps the image handle and table pointers in globals; CaptureDriverGlobals must run before any
 * code that uses BootServices.
 */
#include "platform/DriverGlobals.h"

EFI_HANDLE ImageHandle;
EFI_SYSTEM_TABLE *SystemTable;
EFI_BOOT_SERVICES *BootServices;

VOID CaptureDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table) {
  ImageHandle = Handle;
  SystemTable = Table;
  BootServices = Table->BootServices;
}
