// Thunks: 33-byte native code blocks that make an EBC entry point callable from native
// code, recorded per image.
#pragma once

#include "bytevm/engine/VmHost.h"
#include "platform/EbcProtocol.h"

#define THUNK_SIZE 33
// Flags of BuildThunk: make an image-entry thunk (else a function thunk).
#define THUNK_FOR_IMAGE_ENTRY 0x1U

struct THUNK_NODE {
  VOID *Thunk;       // the 33-byte block, boot-services code pool
  THUNK_NODE *Next;  // next thunk of the same image
};
static_assert(OFFSET_OF(THUNK_NODE, Next) == 8 && sizeof(THUNK_NODE) == 16);

struct IMAGE_THUNK_RECORD {
  IMAGE_THUNK_RECORD *Next;
  EFI_HANDLE ImageHandle;  // as the caller gave it, null included
  THUNK_NODE *ThunkChain;  // newest first
};
static_assert(OFFSET_OF(IMAGE_THUNK_RECORD, ThunkChain) == 16 && sizeof(IMAGE_THUNK_RECORD) == 24);

// One record per image handle with thunks, newest first.
extern IMAGE_THUNK_RECORD *ImageRecordList;
// The function that makes new thunk code visible to instruction fetch, or null.
extern EBC_ICACHE_FLUSH ICacheFlush;

// Offers Thunk (Size bytes) to ICacheFlush and records it under ImageHandle. The flush
// function's error status, or EFI_OUT_OF_RESOURCES when no record or node could be had.
EFI_STATUS RecordImageThunk(EFI_HANDLE ImageHandle, VOID *Thunk, UINTN Size);

// Frees the VM stack leased to ImageHandle, if any, then every thunk of its record and
// the record. EFI_INVALID_PARAMETER when the handle has no record.
EFI_STATUS UnloadImageThunks(EFI_HANDLE ImageHandle);

// The EFI_EBC_PROTOCOL members, in protocol order.
EFI_STATUS EFIAPI CreateThunk(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk);
EFI_STATUS EFIAPI UnloadImage(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI RegisterICacheFlush(EFI_EBC_PROTOCOL *This, EBC_ICACHE_FLUSH Flush);
EFI_STATUS EFIAPI GetVersion(EFI_EBC_PROTOCOL *This, UINT64 *Version);

// The protocol instance template that the driver start copies to pool.
extern const EFI_EBC_PROTOCOL EbcProtocolTemplate;
