/*
 * Finds the HOB list through the configuration table and searches it by stepping over each HOB's
 * own length. A null from LookupHobList may go straight to FindGuidHob, which then returns null.
 */
#include "platform/HobList.h"
#include "base/BaseLib.h"

static const EFI_GUID HobListGuid = EFI_HOB_LIST_GUID_INIT;

VOID *LookupHobList(const EFI_SYSTEM_TABLE *Table) {
  for (UINTN Index = 0; Index < Table->NumberOfTableEntries; Index++) {
    if (CompareGuid(&Table->ConfigurationTable[Index].VendorGuid, &HobListGuid)) {
      return Table->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

EFI_HOB_GUID_TYPE *FindGuidHob(const VOID *Start, const EFI_GUID *Guid) {
  if (Start == NULL) {
    return NULL;
  }
  for (const VOID *Hob = Start;; Hob = NextHob(Hob)) {
    const EFI_HOB_GENERIC_HEADER *Header = (const EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    // The length test comes before the name is read: a GUID HOB of 8 to 23 bytes cannot hold a
    // whole name and is stepped over.
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&((const EFI_HOB_GUID_TYPE *)Hob)->Name, Guid)) {
      return (EFI_HOB_GUID_TYPE *)Hob;
    }
  }
}
