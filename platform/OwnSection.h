// Reading a section of the driver's own firmware file.
#pragma once

#include "platform/FirmwareVolume2.h"

// Reads section SectionInstance of type SectionType from the file DRIVER_FILE_GUID of
// the volume that holds the driver image. The volume allocates *Buffer, which the
// caller keeps; *Size receives the data size (section header excluded). EFI_NOT_FOUND
// when the image has no loaded-image protocol, no device handle or no volume on it;
// otherwise the status of the read.
EFI_STATUS ReadOwnSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *Size);
