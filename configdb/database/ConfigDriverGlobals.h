// What configdb's entry point captures beyond the globals both drivers share: the
// runtime services (its variables) and the PI HOB list (the PEI database image).
#pragma once

#include "platform/DriverGlobals.h"

extern EFI_RUNTIME_SERVICES *RuntimeServices;
// The PI HOB list, or null when the configuration table has none.
extern VOID *HobList;

// The shared globals, then RuntimeServices and the HOB list from the configuration table.
VOID CaptureConfigDriverGlobals(EFI_HANDLE Handle, EFI_SYSTEM_TABLE *Table);
// HobList for a HOB search: looked up again, and kept, when it was not found before.
VOID *CurrentHobList(VOID);
