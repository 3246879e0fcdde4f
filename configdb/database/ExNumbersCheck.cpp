/*
 * Refuses an image at its first Ex entry numbered 0, which leaves an empty table accepted. The
 * loop itself tests no bounds.
 */
#include "configdb/database/ImageCheckWalk.h"

EFI_STATUS CheckExNumbers(IMAGE_CHECK_CONTEXT *Context) {
  const EX_TOKEN_ENTRY *Entries = (const EX_TOKEN_ENTRY *)(CheckedBytes(Context) + Context->Image->ExEntryTableOffset);
  for (UINT32 Index = 0; Index < Context->Image->ExEntryCount; Index++) {
    if (Entries[Index].ExTokenNumber == 0) {
      return RefuseImage(Context, IMAGE_CHECK_EX_NUMBERS);
    }
  }
  return EFI_SUCCESS;
}
