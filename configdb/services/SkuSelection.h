// The SKU members: which SKU is in force, and the one move away from the default.
#pragma once

#include "platform/Uefi.h"

// The SKU in force: the DXE image's ActiveSkuId.
UINTN EFIAPI GetSku();
// Moves away from the default SKU once: SkuId must be in the DXE image's SKU list and
// its patch records must apply. Anything else changes nothing.
VOID EFIAPI SetSku(UINTN SkuId);
