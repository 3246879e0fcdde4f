#include "configdb/database/ConfigDriverGlobals.h"
#include "configdb/database/Database.h"
#include "configdb/database/ImageValidation.h"
#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"
#include "platform/HobList.h"
#include "platform/OwnSection.h"
#include "platform/Pool.h"

PCD_DATABASE Database;

static const EFI_GUID PeiDatabaseHobGuid = PEI_PCD_DB_HOB_GUID_INIT;

// Frees what a failed assembly allocated and clears the database, so that nothing
// half-built stays reachable. The PEI container lies in its HOB and is not freed.
static VOID DiscardDatabase() {
  for (UINT32 Index = 0; Index < PCD_IMAGE_COUNT; Index++) {
    if (Database.View[Index].ImageAllocated) {
      FreePool(Database.View[Index].Image);
    }
    if (Database.View[Index].PointersBefore != NULL) {
      FreePool(Database.View[Index].PointersBefore);
    }
    if (Database.View[Index].ExIndex != NULL) {
      FreePool(Database.View[Index].ExIndex);
    }
  }
  if (Database.View[DXE_IMAGE].Container != NULL) {
    FreePool(Database.View[DXE_IMAGE].Container);
  }
  if (Database.TokenSpaceList != NULL) {
    FreePool(Database.TokenSpaceList);
  }
  if (Database.SetCallbackLists != NULL) {
    FreePool(Database.SetCallbackLists);
  }
  ZeroMem(&Database, sizeof(Database));
}

// The pool copy of the DXE image with its zero-fill area, after the check of the section
// that the copy itself needs.
static EFI_STATUS CopyDxeImage(PCD_IMAGE_VIEW *Dxe) {
  VOID *Section = NULL;
  UINTN SectionSize = 0;
  if (ReadOwnSection(EFI_SECTION_RAW, 0, &Section, &SectionSize) != EFI_SUCCESS || Section == NULL) {
    return EFI_NOT_FOUND;
  }
  Dxe->Container = (UINT8 *)Section;
  Dxe->ContainerSize = SectionSize;
  const PCD_DB_IMAGE *Source = (const PCD_DB_IMAGE *)Section;
  IMAGE_CHECK_CONTEXT Check;
  InitImageCheck(&Check, Source, SectionSize, Dxe->Container, SectionSize, /*HasSkuList=*/TRUE);
  EFI_STATUS Status = CheckDxeSection(&Check);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Extent = (UINT64)Source->ImageSize + Source->ZeroFillSize;
  Dxe->Image = (PCD_DB_IMAGE *)AllocateZeroPool(Extent);
  if (Dxe->Image == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Dxe->ImageAllocated = TRUE;
  CopyMem(Dxe->Image, Section, Source->ImageSize);
  Dxe->Extent = Extent;
  return EFI_SUCCESS;
}

// The PEI image and its container from the first and second PEI database HOBs, or the
// zeroed stand-in when there is none. *Found tells whether the first HOB exists.
static EFI_STATUS LocatePeiImage(PCD_IMAGE_VIEW *Pei, BOOLEAN *Found) {
  EFI_HOB_GUID_TYPE *First = FindGuidHob(CurrentHobList(), &PeiDatabaseHobGuid);
  *Found = First != NULL;
  if (First == NULL) {
    Pei->Image = (PCD_DB_IMAGE *)AllocateZeroPool(sizeof(PCD_DB_IMAGE));
    if (Pei->Image == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Pei->ImageAllocated = TRUE;
    Pei->Extent = sizeof(PCD_DB_IMAGE);
    return EFI_SUCCESS;
  }
  EFI_HOB_GUID_TYPE *Second = FindGuidHob(NextHob(First), &PeiDatabaseHobGuid);
  if (Second != NULL) {
    Pei->Container = (UINT8 *)GuidHobData(Second);
    Pei->ContainerSize = (UINT16)(Second->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE));
  }
  Pei->Image = (PCD_DB_IMAGE *)GuidHobData(First);
  Pei->Extent = First->Header.HobLength - sizeof(EFI_HOB_GUID_TYPE);
  return Pei->Extent < sizeof(PCD_DB_IMAGE) ? EFI_VOLUME_CORRUPTED : EFI_SUCCESS;
}

static VOID DeriveCounts(PCD_IMAGE_VIEW *View) {
  const PCD_DB_IMAGE *Image = View->Image;
  View->TokenCount = Image->TokenCount;
  View->NonExCount = (UINT32)Image->TokenCount - Image->ExEntryCount;
  View->ExTableBytes = Image->ExEntryCount * (UINT32)sizeof(EX_TOKEN_ENTRY);
  View->GuidListBytes = Image->GuidCount * (UINT32)sizeof(EFI_GUID);
  View->ExTableEmpty = Image->ExEntryCount == 0;
}

// The size pair index of a validated image that has pointer-class tokens.
static EFI_STATUS IndexSizePairs(PCD_IMAGE_VIEW *View) {
  if (CountPointerTokens(View->Image, View->TokenCount, NULL) == 0) {
    return EFI_SUCCESS;
  }
  View->PointersBefore = (UINT16 *)AllocatePool(sizeof(UINT16) * ((UINT64)View->TokenCount + 1));
  if (View->PointersBefore == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CountPointerTokens(View->Image, View->TokenCount, View->PointersBefore);
  return EFI_SUCCESS;
}

// Both lists get room for at least one entry, so that an empty database still has
// real blocks and a failed allocation is never confused with an empty one.
static EFI_STATUS AllocateTokenLists() {
  UINT64 Spaces = (UINT64)Database.View[PEI_IMAGE].Image->ExEntryCount + Database.View[DXE_IMAGE].Image->ExEntryCount;
  Database.TokenSpaceList = (EFI_GUID **)AllocateZeroPool((Spaces + 1) * sizeof(EFI_GUID *));
  Database.SetCallbackLists =
      (LIST_ENTRY *)AllocateZeroPool(((UINT64)Database.TotalTokenCount + 1) * sizeof(LIST_ENTRY));
  if (Database.TokenSpaceList == NULL || Database.SetCallbackLists == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Database.TokenSpaceCount = Spaces;
  for (UINT32 Index = 0; Index < Database.TotalTokenCount; Index++) {
    InitializeListHead(&Database.SetCallbackLists[Index]);
  }
  return EFI_SUCCESS;
}

static EFI_STATUS BuildDatabase() {
  PCD_IMAGE_VIEW *Pei = &Database.View[PEI_IMAGE];
  PCD_IMAGE_VIEW *Dxe = &Database.View[DXE_IMAGE];
  EFI_STATUS Status = CopyDxeImage(Dxe);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN PeiHobFound;
  Status = LocatePeiImage(Pei, &PeiHobFound);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  IMAGE_CHECK_CONTEXT Checks[PCD_IMAGE_COUNT];
  for (UINT32 Index = 0; Index < PCD_IMAGE_COUNT; Index++) {
    PCD_IMAGE_VIEW *View = &Database.View[Index];
    InitImageCheck(&Checks[Index], View->Image, View->Extent, View->Container, View->ContainerSize,
                   /*HasSkuList=*/Index == DXE_IMAGE);
    Checks[Index].KeepExIndex = TRUE;
  }
  // The records are checked before the start-up patch walks them, the images after it,
  // so that the patched bytes are checked too.
  if (EFI_ERROR(CheckSkuRecords(&Checks[DXE_IMAGE])) || EFI_ERROR(CheckSkuRecords(&Checks[PEI_IMAGE]))) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (PeiHobFound) {
    if (Pei->Image->ActiveSkuId != 0) {
      ApplySkuPatches(Pei->Image->ActiveSkuId, /*IncludePei=*/FALSE);
    }
    Dxe->Image->ActiveSkuId = Pei->Image->ActiveSkuId;
  }
  DeriveCounts(Pei);
  DeriveCounts(Dxe);
  Database.TotalTokenCount = Pei->TokenCount + Dxe->TokenCount;
  Database.PeiImageEmpty = Pei->TokenCount == 0;
  for (UINT32 Index = 0; Index < PCD_IMAGE_COUNT; Index++) {
    Status = ValidateImage(&Checks[Index], Database.TotalTokenCount);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Database.View[Index].ExTableAscending = Checks[Index].ExTableAscending;
    Database.View[Index].ExIndex = Checks[Index].ExIndex;
    Status = IndexSizePairs(&Database.View[Index]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return AllocateTokenLists();
}

EFI_STATUS AssembleDatabase() {
  ZeroMem(&Database, sizeof(Database));
  EFI_STATUS Status = BuildDatabase();
  if (EFI_ERROR(Status)) {
    DiscardDatabase();
  }
  return Status;
}
