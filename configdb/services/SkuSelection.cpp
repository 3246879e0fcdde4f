#include "configdb/services/SkuSelection.h"
#include "configdb/database/Database.h"

UINTN EFIAPI GetSku() { return Database.View[DXE_IMAGE].Image->ActiveSkuId; }

VOID EFIAPI SetSku(UINTN SkuId) {
  PCD_DB_IMAGE *DxeImage = Database.View[DXE_IMAGE].Image;
  // Only one move away from the default SKU, here or by the PEI phase at start-up.
  if (SkuId == DxeImage->ActiveSkuId || DxeImage->ActiveSkuId != 0) {
    return;
  }
  UINT8 *SkuList = ImageBytes(DxeImage) + DxeImage->SkuListOffset;
  UINT64 Count = ReadUnaligned64(SkuList);
  for (UINT64 Index = 0; Index < Count; Index++) {
    if (ReadUnaligned64(SkuList + 8 + 8 * Index) == SkuId &&
        ApplySkuPatches(SkuId, /*IncludePei=*/TRUE) == EFI_SUCCESS) {
      DxeImage->ActiveSkuId = SkuId;
      return;
    }
  }
}
