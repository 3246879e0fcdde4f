#include "configdb/database/Database.h"

// The first record of the chain behind an image whose SkuId is the one asked for and
// whose Qualifier is 0, or null. Assembly has checked that every record lies inside
// its container.
static const SKU_PATCH_RECORD *FindSkuRecord(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize,
                                             UINT64 SkuId) {
  for (UINT64 Start = FirstSkuRecordStart(ImageSize); Start < ContainerSize;) {
    const SKU_PATCH_RECORD *Record = (const SKU_PATCH_RECORD *)(Container + Start);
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

EFI_STATUS ApplySkuPatches(UINT64 SkuId, BOOLEAN IncludePei) {
  const SKU_PATCH_RECORD *Record;
  if (IncludePei && PeiPatchArea != NULL) {
    Record = FindSkuRecord(PeiPatchArea, PeiPatchAreaSize, PeiImage->ImageSize, SkuId);
    if (Record == NULL) {
      return EFI_NOT_FOUND;
    }
    ApplySkuRecord(Record, PeiImage);
  }
  Record = FindSkuRecord(DxeSection, DxeSectionSize, DxeImage->ImageSize, SkuId);
  if (Record == NULL) {
    return EFI_NOT_FOUND;
  }
  ApplySkuRecord(Record, DxeImage);
  return EFI_SUCCESS;
}
