// Thunks: 33-byte native code blocks that make an EBC entry point callable from native
// code, recorded per image.
#pragma once

#include "platform/EbcProtocol.h"

#define THUNK_SIZE 33
// Flags of BuildThunk: make an image-entry thunk (else a function thunk).
#define THUNK_FOR_IMAGE_ENTRY 0x1U
#define EBC_VM_VERSION 0x00010000ULL

// Builds a thunk for EbcEntryPoint in boot-services code pool and records it under
// ImageHandle. EFI_INVALID_PARAMETER for an odd entry point, EFI_OUT_OF_RESOURCES when
// no pool is left, or the status of recording it.
EFI_STATUS BuildThunk(EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk, UINT32 Flags);
