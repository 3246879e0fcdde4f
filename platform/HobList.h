// The PI HOB list: its lookup in the configuration table and the GUID HOB search.
#pragma once

#include "platform/PiHob.h"

// The table pointer of the first configuration-table entry named by the HOB list GUID,
// or null.
VOID *LookupHobList(const EFI_SYSTEM_TABLE *Table);

// The first GUID-extension HOB named Guid at or after Start, or null. The walk ends at
// the end-of-list HOB, and also, as not found, at a HOB whose length is shorter than its
// header (a zero length would never advance).
EFI_HOB_GUID_TYPE *FindGuidHob(const VOID *Start, const EFI_GUID *Guid);

// The HOB that follows Hob.
inline const VOID *NextHob(const VOID *Hob) {
  return (const UINT8 *)Hob + ((const EFI_HOB_GENERIC_HEADER *)Hob)->HobLength;
}

// The data of a GUID HOB, which follow its name.
inline VOID *GuidHobData(EFI_HOB_GUID_TYPE *Hob) { return (UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE); }
