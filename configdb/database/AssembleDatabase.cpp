#include "configdb/database/ConfigDriverGlobals.h"
#include "configdb/database/Database.h"
#include "configdb/database/ImageValidation.h"
#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"
#include "platform/HobList.h"
#include "platform/OwnSection.h"
#include "platform/Pool.h"

UINT8 *DxeSection;
UINT64 DxeSectionSize;
PCD_DB_IMAGE *DxeImage;
PCD_DB_IMAGE *PeiImage;
UINT8 *PeiPatchArea;
UINT64 PeiPatchAreaSize;
UINT32 PeiTokenCount;
UINT32 DxeTokenCount;
UINT32 TotalTokenCount;
UINT32 PeiNonExCount;
UINT32 DxeNonExCount;
UINT32 PeiExTableBytes;
UINT32 DxeExTableBytes;
UINT32 PeiGuidListBytes;
UINT32 DxeGuidListBytes;
BOOLEAN PeiImageEmpty;
BOOLEAN PeiExTableEmpty;
BOOLEAN DxeExTableEmpty;
EFI_GUID **TokenSpaceList;
UINT64 TokenSpaceCount;
LIST_ENTRY *SetCallbackLists;
UINT64 PeiImageExtent;
UINT64 DxeImageExtent;

static const EFI_GUID DatabaseSignatureGuid = PCD_DB_SIGNATURE_GUID_INIT;
static const EFI_GUID PeiDatabaseHobGuid = PEI_PCD_DB_HOB_GUID_INIT;

// TRUE while PeiImage is the zeroed stand-in block that assembly allocated.
static BOOLEAN PeiImageAllocated;

static VOID FreeIfAllocated(VOID *Buffer) {
  if (Buffer != NULL) {
    FreePool(Buffer);
  }
}

static VOID ClearDatabase() {
  DxeSection = NULL;
  DxeImage = NULL;
  PeiImage = NULL;
  PeiPatchArea = NULL;
  TokenSpaceList = NULL;
  SetCallbackLists = NULL;
  PeiImageAllocated = FALSE;
  DxeSectionSize = PeiPatchAreaSize = TokenSpaceCount = PeiImageExtent = DxeImageExtent = 0;
  PeiTokenCount = DxeTokenCount = TotalTokenCount = PeiNonExCount = DxeNonExCount = 0;
  PeiExTableBytes = DxeExTableBytes = PeiGuidListBytes = DxeGuidListBytes = 0;
  PeiImageEmpty = PeiExTableEmpty = DxeExTableEmpty = FALSE;
}

// Frees what a failed assembly allocated and clears every variable of the database,
// so that nothing half-built stays reachable.
static VOID DiscardDatabase() {
  FreeIfAllocated(DxeSection);
  FreeIfAllocated(DxeImage);
  FreeIfAllocated(PeiImageAllocated ? PeiImage : NULL);
  FreeIfAllocated(TokenSpaceList);
  FreeIfAllocated(SetCallbackLists);
  ClearDatabase();
}

// The pool copy of the DXE image with its zero-fill area, after the checks that the
// copy itself needs: the signature, a header inside the image and an image inside the
// section, and a run-time extent that fits the 32 bits the image's offsets have.
static EFI_STATUS CopyDxeImage() {
  VOID *Section = NULL;
  UINTN SectionSize = 0;
  if (ReadOwnSection(EFI_SECTION_RAW, 0, &Section, &SectionSize) != EFI_SUCCESS || Section == NULL) {
    return EFI_NOT_FOUND;
  }
  DxeSection = (UINT8 *)Section;
  DxeSectionSize = SectionSize;
  const PCD_DB_IMAGE *Source = (const PCD_DB_IMAGE *)Section;
  if (SectionSize < sizeof(PCD_DB_IMAGE) || !CompareGuid(&Source->ImageGuid, &DatabaseSignatureGuid)) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 Extent = (UINT64)Source->ImageSize + Source->ZeroFillSize;
  if (Source->ImageSize < sizeof(PCD_DB_IMAGE) || Source->ImageSize > SectionSize || Extent > 0xFFFFFFFFULL) {
    return EFI_VOLUME_CORRUPTED;
  }
  DxeImage = (PCD_DB_IMAGE *)AllocateZeroPool(Extent);
  if (DxeImage == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(DxeImage, Section, Source->ImageSize);
  DxeImageExtent = Extent;
  return EFI_SUCCESS;
}

// PeiImage and PeiPatchArea from the first and second PEI database HOBs, or the zeroed
// stand-in when there is none. *Found tells whether the first HOB exists.
static EFI_STATUS LocatePeiImage(BOOLEAN *Found) {
  EFI_HOB_GUID_TYPE *First = FindGuidHob(CurrentHobList(), &PeiDatabaseHobGuid);
  *Found = First != NULL;
  if (First == NULL) {
    PeiImage = (PCD_DB_IMAGE *)AllocateZeroPool(sizeof(PCD_DB_IMAGE));
    if (PeiImage == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    PeiImageAllocated = TRUE;
    PeiImageExtent = sizeof(PCD_DB_IMAGE);
    return EFI_SUCCESS;
  }
  EFI_HOB_GUID_TYPE *Second = FindGuidHob(NextHob(First), &PeiDatabaseHobGuid);
  if (Second != NULL) {
    PeiPatchArea = (UINT8 *)GuidHobData(Second);
    PeiPatchAreaSize = (UINT16)(Second->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE));
  }
  PeiImage = (PCD_DB_IMAGE *)GuidHobData(First);
  PeiImageExtent = First->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  return PeiImageExtent < sizeof(PCD_DB_IMAGE) ? EFI_VOLUME_CORRUPTED : EFI_SUCCESS;
}

static VOID DeriveCounts() {
  PeiTokenCount = PeiImage->TokenCount;
  DxeTokenCount = DxeImage->TokenCount;
  TotalTokenCount = PeiTokenCount + DxeTokenCount;
  PeiNonExCount = PeiTokenCount - PeiImage->ExEntryCount;
  DxeNonExCount = DxeTokenCount - DxeImage->ExEntryCount;
  PeiExTableBytes = PeiImage->ExEntryCount * (UINT32)sizeof(EX_TOKEN_ENTRY);
  DxeExTableBytes = DxeImage->ExEntryCount * (UINT32)sizeof(EX_TOKEN_ENTRY);
  PeiGuidListBytes = PeiImage->GuidCount * (UINT32)sizeof(EFI_GUID);
  DxeGuidListBytes = DxeImage->GuidCount * (UINT32)sizeof(EFI_GUID);
  PeiImageEmpty = PeiTokenCount == 0;
  PeiExTableEmpty = PeiImage->ExEntryCount == 0;
  DxeExTableEmpty = DxeImage->ExEntryCount == 0;
}

// Both lists get room for at least one entry, so that an empty database still has
// real blocks and a failed allocation is never confused with an empty one.
static EFI_STATUS AllocateTokenLists() {
  UINT64 Spaces = (UINT64)PeiImage->ExEntryCount + DxeImage->ExEntryCount;
  TokenSpaceList = (EFI_GUID **)AllocateZeroPool((Spaces + 1) * sizeof(EFI_GUID *));
  SetCallbackLists = (LIST_ENTRY *)AllocateZeroPool(((UINT64)TotalTokenCount + 1) * sizeof(LIST_ENTRY));
  if (TokenSpaceList == NULL || SetCallbackLists == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TokenSpaceCount = Spaces;
  for (UINT32 Index = 0; Index < TotalTokenCount; Index++) {
    InitializeListHead(&SetCallbackLists[Index]);
  }
  return EFI_SUCCESS;
}

static EFI_STATUS BuildDatabase() {
  EFI_STATUS Status = CopyDxeImage();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN PeiHobFound;
  Status = LocatePeiImage(&PeiHobFound);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The records are checked before the start-up patch walks them, the images after it,
  // so that the patched bytes are checked too.
  if (!ValidateSkuRecords(DxeSection, DxeSectionSize, DxeImage->ImageSize, DxeImageExtent) ||
      (PeiPatchArea != NULL &&
       !ValidateSkuRecords(PeiPatchArea, PeiPatchAreaSize, PeiImage->ImageSize, PeiImageExtent))) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (PeiHobFound) {
    if (PeiImage->ActiveSkuId != 0) {
      ApplySkuPatches(PeiImage->ActiveSkuId, /*IncludePei=*/FALSE);
    }
    DxeImage->ActiveSkuId = PeiImage->ActiveSkuId;
  }
  DeriveCounts();
  if (!ValidateImage(PeiImage, PeiImageExtent, TotalTokenCount, /*HasSkuList=*/FALSE)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Status = CheckWritableApart(PeiPatchArea, PeiPatchAreaSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!ValidateImage(DxeImage, DxeImageExtent, TotalTokenCount, /*HasSkuList=*/TRUE)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Status = CheckWritableApart(DxeSection, DxeSectionSize);
  if (!EFI_ERROR(Status)) {
    Status = CheckExPairsDistinct(PeiImage);
  }
  if (!EFI_ERROR(Status)) {
    Status = CheckExPairsDistinct(DxeImage);
  }
  return EFI_ERROR(Status) ? Status : AllocateTokenLists();
}

EFI_STATUS AssembleDatabase() {
  ClearDatabase();
  EFI_STATUS Status = BuildDatabase();
  if (EFI_ERROR(Status)) {
    DiscardDatabase();
  }
  return Status;
}
