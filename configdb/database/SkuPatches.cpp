#include "configdb/database/Database.h"

// The first record of the chain in an image's container whose SkuId is the one asked
// for and whose Qualifier is 0, or null. Assembly has checked that every record lies
// inside its container.
static const SKU_PATCH_RECORD *FindSkuRecord(const PCD_IMAGE_VIEW *View, UINT64 SkuId) {
  for (UINT64 Start = FirstSkuRecordStart(View->Image->ImageSize); Start < View->ContainerSize;) {
    const SKU_PATCH_RECORD *Record = (const SKU_PATCH_RECORD *)(View->Container + Start);
    if (Record->SkuId == SkuId && Record->Qualifier == 0) {
      return Record;
    }
    Start = NextSkuRecordStart(Start, Record->RecordSize);
  }
  return NULL;
}

static VOID ApplySkuRecord(const SKU_PATCH_RECORD *Record, PCD_DB_IMAGE *Image) {
  const UINT8 *Entries = (const UINT8 *)(Record + 1);
  for (UINT32 Index = 0; Index < SkuRecordEntryCount(Record->RecordSize); Index++) {
    SKU_PATCH_ENTRY Entry = ReadUnaligned32(Entries + 4 * Index);
    ImageBytes(Image)[SKU_PATCH_OFFSET(Entry)] = SKU_PATCH_BYTE(Entry);
  }
}

EFI_STATUS ApplyViewSkuPatch(const PCD_IMAGE_VIEW *View, UINT64 SkuId) {
  const SKU_PATCH_RECORD *Record = FindSkuRecord(View, SkuId);
  if (Record == NULL) {
    return EFI_NOT_FOUND;
  }
  ApplySkuRecord(Record, View->Image);
  return EFI_SUCCESS;
}

EFI_STATUS ApplySkuPatches(UINT64 SkuId, BOOLEAN IncludePei) {
  const PCD_IMAGE_VIEW *Pei = &Database.View[PEI_IMAGE];
  if (IncludePei && Pei->Container != NULL && ApplyViewSkuPatch(Pei, SkuId) != EFI_SUCCESS) {
    return EFI_NOT_FOUND;
  }
  return ApplyViewSkuPatch(&Database.View[DXE_IMAGE], SkuId);
}
