// VARIABLE_WRITE_LOCK_PROTOCOL, provided by another driver of the platform. Only its
// first member is relied on.
#pragma once

#include "platform/Uefi.h"

// CD3D0A05-9E24-437C-A891-1EE053DB7638
#define VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT \
  { \
    0xCD3D0A05, 0x9E24, 0x437C, { 0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38 } \
  }

struct VARIABLE_WRITE_LOCK_PROTOCOL;
typedef EFI_STATUS(EFIAPI *VARIABLE_LOCK_VARIABLE)(VARIABLE_WRITE_LOCK_PROTOCOL *This, CHAR16 *VariableName,
                                                   EFI_GUID *VendorGuid);

struct VARIABLE_WRITE_LOCK_PROTOCOL {
  VARIABLE_LOCK_VARIABLE LockVariable;
};
static_assert(sizeof(VARIABLE_WRITE_LOCK_PROTOCOL) == 8);
