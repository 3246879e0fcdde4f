/*
 * Reads a section by going from the image handle to its loaded-image protocol, from there to the
 * device handle, and from that to the firmware volume. CaptureDriverGlobals must have run first,
 * since both lookups use its globals.
 */
#include "platform/OwnSection.h"
#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"
#include "platform/LoadedImage.h"

// Not const, because HandleProtocol takes a plain EFI_GUID pointer; ReadSection accepts a const
// one.
static EFI_GUID LoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
static EFI_GUID FirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;
static const EFI_GUID DriverFileGuid = DRIVER_FILE_GUID_INIT;

EFI_STATUS ReadOwnSection(EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *Size) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  if (BootServices->HandleProtocol(ImageHandle, &LoadedImageProtocolGuid, (VOID **)&LoadedImage) != EFI_SUCCESS ||
      LoadedImage == NULL || LoadedImage->DeviceHandle == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = NULL;
  if (BootServices->HandleProtocol(LoadedImage->DeviceHandle, &FirmwareVolume2ProtocolGuid, (VOID **)&Volume) !=
          EFI_SUCCESS ||
      Volume == NULL) {
    // Both early returns leave *Buffer and *Size untouched.
    return EFI_NOT_FOUND;
  }
  *Buffer = NULL;
  *Size = 0;
  UINT32 AuthenticationStatus = 0;
  // The null just stored in *Buffer is what asks the volume to allocate.
  return Volume->ReadSection(Volume, &DriverFileGuid, SectionType, SectionInstance, Buffer, Size,
                             &AuthenticationStatus);
}
