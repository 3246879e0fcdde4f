// Loads an EBC application from a file's bytes on firmware whose image loader refuses
// machine type 0x0EBC: lays it out in fresh pages, applies its DIR64 base relocations and
// makes its entry point callable through EFI_EBC_PROTOCOL.CreateThunk.
#pragma once

#include "platform/EbcProtocol.h"

struct EBC_LOADED_IMAGE {
  EFI_PHYSICAL_ADDRESS Base;  // 0 when nothing is loaded
  UINTN Pages;
  // The thunk of the entry point: an ordinary native image entry.
  EFI_IMAGE_ENTRY_POINT Entry;
};

// A refusal of LoadEbcImage: what is wrong, and the file offset of the field at fault.
struct EBC_LOAD_ERROR {
  const CHAR8 *Reason;
  UINTN Offset;
};

// Loads the PE32+ EBC image in File[0..FileSize) and creates the thunk of its entry point
// under Owner, whose UnloadImage frees it again. On failure nothing stays allocated and
// Error says why (EFI_LOAD_ERROR for a malformed file, else the failing service's status).
EFI_STATUS LoadEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, const UINT8 *File, UINTN FileSize,
                        EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error);

// Frees the thunks recorded under Owner (the entry's and any the code made) and the pages.
VOID UnloadEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, EBC_LOADED_IMAGE *Image);
