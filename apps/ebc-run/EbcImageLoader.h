// Loads an EBC image from a file's bytes on firmware whose image loader refuses machine
// type 0x0EBC: lays it out in fresh pages, applies its DIR64 base relocations and makes its
// entry point callable through EFI_EBC_PROTOCOL.CreateThunk.
#pragma once

#include "platform/EbcProtocol.h"

// The PE subsystems of UEFI images.
#define IMAGE_SUBSYSTEM_EFI_APPLICATION 10
#define IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER 11
#define IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER 12

struct EBC_LOADED_IMAGE {
  EFI_PHYSICAL_ADDRESS Base;  // 0 when nothing is loaded
  UINTN Pages;
  UINT32 Size;  // SizeOfImage
  UINT16 Subsystem;
  // The pages' memory type and the one for the image's data: boot-service or runtime
  // code and data for the driver subsystems, loader code and data for anything else.
  EFI_MEMORY_TYPE CodeType;
  EFI_MEMORY_TYPE DataType;
  VOID *EbcEntry;  // the entry point's EBC address in the pages
  // The thunk of the entry point (an ordinary native image entry), null until made.
  EFI_IMAGE_ENTRY_POINT Entry;
};

// A refusal of LoadEbcImage: what is wrong, and the file offset of the field at fault.
struct EBC_LOAD_ERROR {
  const CHAR8 *Reason;
  UINTN Offset;
};

// Lays out and relocates the PE32+ EBC image in File[0..FileSize) in pages of its
// subsystem's code type; no thunk yet. On failure nothing stays allocated and Error says
// why (EFI_LOAD_ERROR for a malformed file, else the failing service's status).
EFI_STATUS LayOutEbcImage(const UINT8 *File, UINTN FileSize, EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error);

// Creates the thunk of a laid-out image's entry point under Owner, whose UnloadImage frees
// it again with every thunk the image's code makes while its entry point runs.
EFI_STATUS ThunkEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error);

// Both steps; on failure nothing stays allocated.
EFI_STATUS LoadEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, const UINT8 *File, UINTN FileSize,
                        EBC_LOADED_IMAGE *Image, EBC_LOAD_ERROR *Error);

// Whether the image's subsystem is a boot-service or runtime driver's.
BOOLEAN IsEbcDriver(const EBC_LOADED_IMAGE *Image);

// Frees the thunks recorded under Owner (when the entry's was made) and the pages.
VOID UnloadEbcImage(EFI_EBC_PROTOCOL *Ebc, EFI_HANDLE Owner, EBC_LOADED_IMAGE *Image);
