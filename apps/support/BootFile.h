// Files of the device an application was loaded from, through the firmware's
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on its loaded image's DeviceHandle.
#pragma once

#include "platform/Uefi.h"

// Reads the whole file Name (a path on the boot device, "\\" separated) into a new pool
// buffer that becomes the caller's. On failure *Buffer is null and nothing is kept.
EFI_STATUS ReadBootFile(EFI_HANDLE Image, const CHAR16 *Name, VOID **Buffer, UINTN *Size);

// The last blank-separated word of Image's load options, as the UEFI shell passes them
// ("ebc-run.efi hello.efi") and as U-Boot's bootefi passes $bootargs ("hello.efi"); empty
// when there are none. Words longer than Capacity - 1 characters are cut.
VOID LastLoadOption(EFI_HANDLE Image, CHAR16 *Word, UINTN Capacity);
