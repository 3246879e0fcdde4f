// The image handle of an EBC driver that ebc-run keeps resident, and the unload service
// that outlives ebc-run: firmware that refuses EBC images has no image of its own for the
// driver, so ebc-run makes the handle (EFI_LOADED_IMAGE_PROTOCOL, the loaded image device
// path and EBC_RUN_RESIDENT_IMAGE_PROTOCOL) and the unload code lives in pool beside it.
#pragma once

#include "apps/ebc-run/EbcImageLoader.h"
#include "apps/ebc-run/ResidentUnloadLayout.h"
#include "platform/DevicePath.h"
#include "platform/LoadedImage.h"

// 7D3A1F5E-94C2-4B8D-A6E0-2C5B9F1D8E37
#define EBC_RUN_RESIDENT_IMAGE_PROTOCOL_GUID_INIT \
  { \
    0x7D3A1F5E, 0x94C2, 0x4B8D, { 0xA6, 0xE0, 0x2C, 0x5B, 0x9F, 0x1D, 0x8E, 0x37 } \
  }

// On the handle of every image ebc-run keeps resident.
struct EBC_RUN_RESIDENT_IMAGE_PROTOCOL {
  // Unloads the image on ImageHandle as a firmware's UnloadImage does: calls the Unload of
  // its loaded image protocol and, when that succeeds, takes the handle's protocols away
  // and frees the image's thunks, its pages and this record. EFI_INVALID_PARAMETER for any
  // other handle, EFI_UNSUPPORTED when the image set no Unload, Unload's error status (or
  // the uninstall's) with the image left in place.
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
};

// Where a resident image came from: the file on the device the runner was loaded from.
struct EBC_IMAGE_ORIGIN {
  EFI_HANDLE Parent;  // the runner's image handle
  EFI_HANDLE DeviceHandle;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // the device's, or null when it has none
  const CHAR16 *FileName;                      // the path on the device, '\\' separated
};

// One block of boot-services data pool per resident image; its protocol instance, loaded
// image and device paths are the ones installed on the handle.
struct EBC_RESIDENT_RECORD {
  EBC_RUN_RESIDENT_IMAGE_PROTOCOL Protocol;
  EFI_HANDLE ImageHandle;
  EFI_BOOT_SERVICES *BootServices;
  EFI_EBC_PROTOCOL *Ebc;
  EFI_PHYSICAL_ADDRESS Base;
  UINTN Pages;
  EFI_DEVICE_PATH_PROTOCOL *ImagePath;  // device path, then the file's node
  EFI_GUID LoadedImageGuid;
  EFI_GUID ImagePathGuid;
  EFI_GUID ResidentGuid;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage;
  VOID *Code;  // the block of unload code (ResidentUnload.S)
  // Then the loaded image's FilePath (the file's node and an end node) and ImagePath.
};
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, ImageHandle) == RECORD_IMAGE_HANDLE);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, BootServices) == RECORD_BOOT_SERVICES);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, Ebc) == RECORD_EBC);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, Base) == RECORD_BASE);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, Pages) == RECORD_PAGES);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, ImagePath) == RECORD_IMAGE_PATH);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, LoadedImageGuid) == RECORD_LOADED_IMAGE_GUID);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, ImagePathGuid) == RECORD_IMAGE_PATH_GUID);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, ResidentGuid) == RECORD_RESIDENT_GUID);
static_assert(OFFSET_OF(EBC_RESIDENT_RECORD, LoadedImage) == RECORD_LOADED_IMAGE);
static_assert(sizeof(EBC_RESIDENT_RECORD) == 208);
static_assert(OFFSET_OF(EFI_LOADED_IMAGE_PROTOCOL, Unload) == LOADED_IMAGE_UNLOAD);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, FreePages) == BOOT_SERVICES_FREE_PAGES);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, FreePool) == BOOT_SERVICES_FREE_POOL);
static_assert(OFFSET_OF(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == BOOT_SERVICES_UNINSTALL_MULTIPLE);
static_assert(OFFSET_OF(EFI_EBC_PROTOCOL, UnloadImage) == EBC_PROTOCOL_UNLOAD_IMAGE);

// Makes the image handle of the laid-out driver Image, before its entry point runs: the
// record and the unload code in pool, the three protocols on a new handle (*Handle). The
// loaded image's Unload is null until the driver sets it. On failure nothing is kept.
EFI_STATUS CreateResidentImage(EFI_EBC_PROTOCOL *Ebc, const EBC_LOADED_IMAGE *Image, const EBC_IMAGE_ORIGIN *Origin,
                               EFI_HANDLE *Handle);

// Takes a handle of CreateResidentImage's away with its record and code, for a driver whose
// entry point failed; the image's thunks and pages stay the caller's to free.
VOID DestroyResidentImage(EFI_HANDLE Handle);
