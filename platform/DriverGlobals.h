// Globals captured once by each driver's image entry point, before any other code runs.
#pragma once

#include "platform/Uefi.h"

extern EFI_HANDLE ImageHandle;
extern EFI_SYSTEM_TABLE *SystemTable;
extern EFI_BOOT_SERVICES *BootServices;

// Stores ImageHandle, SystemTable and BootServices.
VOID CaptureDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table);
