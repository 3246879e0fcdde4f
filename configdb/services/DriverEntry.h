// configdb's image entry point and driver start.
#pragma once

#include "platform/Uefi.h"

// The PE entry point: captures the driver globals, then runs StartConfigDriver and
// returns its status. Installs no unload function.
extern "C" EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Assembles the database, installs the four configuration interfaces on one new handle
// and waits for VARIABLE_WRITE_LOCK_PROTOCOL (the first lock pass runs at once). A
// database that cannot be assembled installs nothing and returns the assembly's status;
// otherwise the status of the second installation. Uses neither argument.
EFI_STATUS StartConfigDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
