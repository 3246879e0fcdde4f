#include "configdb/database/ImageCheckWalk.h"
#include "platform/Pool.h"

// TRUE when the Count entries are in strictly ascending (GuidIndex, ExTokenNumber) order.
static BOOLEAN ExTableAscending(const EX_TOKEN_ENTRY *Entries, UINT32 Count) {
  for (UINT32 Index = 1; Index < Count; Index++) {
    if (ExEntryKey(&Entries[Index - 1]) >= ExEntryKey(&Entries[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS CheckExPairsDistinct(IMAGE_CHECK_CONTEXT *Context) {
  UINT32 Count = Context->Image->ExEntryCount;
  const EX_TOKEN_ENTRY *Entries = (const EX_TOKEN_ENTRY *)(CheckedBytes(Context) + Context->Image->ExEntryTableOffset);
  // A table already in ascending key order needs neither the array nor the sort.
  if (ExTableAscending(Entries, Count)) {
    Context->ExTableAscending = TRUE;
    return EFI_SUCCESS;
  }
  UINT64 *Keys = (UINT64 *)AllocatePool(Count * sizeof(UINT64));
  if (Keys == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    Keys[Index] = ExIndexRecord(ExEntryKey(&Entries[Index]), Index);
  }
  // Sorted, equal pairs are neighbours, whatever the positions below them.
  SortUint64Records(Keys, Count, 1);
  BOOLEAN Distinct = TRUE;
  for (UINT32 Index = 1; Index < Count; Index++) {
    Distinct = Distinct && ExIndexPair(Keys[Index]) != ExIndexPair(Keys[Index - 1]);
  }
  if (Distinct && Context->KeepExIndex) {
    Context->ExIndex = Keys;
    return EFI_SUCCESS;
  }
  FreePool(Keys);
  return Distinct ? EFI_SUCCESS : RefuseImage(Context, IMAGE_CHECK_EX_PAIRS);
}
