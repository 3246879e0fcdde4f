// bytevm's image entry point and driver start.
#pragma once

#include "platform/Uefi.h"

extern "C" EFI_STATUS EFIAPI DriverImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS StartBytecodeDriver(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
