// EFI_DRIVER_BINDING_PROTOCOL: how ConnectController and DisconnectController reach a
// driver of the driver model.
#pragma once

#include "platform/DevicePath.h"

// 18A031AB-B443-4D1A-A5C0-0C09261E9F71
#define EFI_DRIVER_BINDING_PROTOCOL_GUID_INIT \
  { \
    0x18A031AB, 0xB443, 0x4D1A, { 0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71 } \
  }

struct EFI_DRIVER_BINDING_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                    UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  UINT32 Version;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DriverBindingHandle;
};
static_assert(OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
static_assert(OFFSET_OF(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
