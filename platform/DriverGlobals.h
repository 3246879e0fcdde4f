// Globals captured once by each driver's image entry point, before any other code runs.
#pragma once

#include "platform/Uefi.h"

extern EFI_HANDLE ImageHandle;
extern EFI_SYSTEM_TABLE *SystemTable;
extern EFI_BOOT_SERVICES *BootServices;
extern EFI_RUNTIME_SERVICES *RuntimeServices;
// The PI HOB list, or null when the configuration table has none.
extern VOID *HobList;

// Stores ImageHandle, SystemTable and BootServices.
VOID CaptureDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table);
// Also stores RuntimeServices and looks the HOB list up in the configuration table.
VOID CaptureConfigDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table);
// HobList for a HOB search: looked up again, and kept, when it was not found before.
VOID *CurrentHobList(VOID);
