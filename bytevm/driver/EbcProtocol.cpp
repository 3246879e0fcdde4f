// The EFI_EBC_PROTOCOL members: thin shims over the thunk and record logic.
#include "bytevm/driver/Thunks.h"

EFI_STATUS EFIAPI CreateThunk(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk) {
  return BuildThunk(ImageHandle, EbcEntryPoint, Thunk, THUNK_FOR_IMAGE_ENTRY);
}

EFI_STATUS EFIAPI UnloadImage(EFI_EBC_PROTOCOL *This, EFI_HANDLE ImageHandle) { return UnloadImageThunks(ImageHandle); }

// A null Flush switches flushing off; a later call replaces an earlier function.
EFI_STATUS EFIAPI RegisterICacheFlush(EFI_EBC_PROTOCOL *This, EBC_ICACHE_FLUSH Flush) {
  ICacheFlush = Flush;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVersion(EFI_EBC_PROTOCOL *This, UINT64 *Version) {
  if (Version == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Version = EBC_VM_VERSION;
  return EFI_SUCCESS;
}

const EFI_EBC_PROTOCOL EbcProtocolTemplate = {
    CreateThunk,
    UnloadImage,
    RegisterICacheFlush,
    GetVersion,
};
