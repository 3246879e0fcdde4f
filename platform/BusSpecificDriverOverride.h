// EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL: a bus names, on a controller it made, the
// driver images ConnectController tries first.
#pragma once

#include "platform/Uefi.h"

// 3BC1B285-8A15-4A82-AABF-4D7D13FB3265
#define EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID_INIT \
  { \
    0x3BC1B285, 0x8A15, 0x4A82, { 0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65 } \
  }

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;
// Each call hands out the next image handle after *DriverImageHandle (null: the first);
// EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER)(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This,
                                                                        EFI_HANDLE *DriverImageHandle);

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};
static_assert(sizeof(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL) == 8);
