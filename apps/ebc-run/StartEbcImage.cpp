#include "apps/ebc-run/StartEbcImage.h"

#include "platform/DriverGlobals.h"

EFI_STATUS StartEbcImage(EFI_EBC_PROTOCOL *Ebc, const EBC_IMAGE_ORIGIN *Origin, EBC_LOADED_IMAGE *Image,
                         EBC_RUN_RESULT *Result, EBC_LOAD_ERROR *Error) {
  Result->Returned = EFI_SUCCESS;
  Result->Resident = NULL;
  BOOLEAN Driver = IsEbcDriver(Image);
  EFI_HANDLE Handle = Origin->Parent;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Driver) {
    Status = CreateResidentImage(Ebc, Image, Origin, &Handle);
    if (EFI_ERROR(Status)) {
      Error->Reason = "no image handle for the driver";
      UnloadEbcImage(Ebc, Handle, Image);
      return Status;
    }
  }
  // The thunks the entry point makes are recorded under the handle it runs on, so that
  // EFI_EBC_PROTOCOL.UnloadImage of that handle frees them all.
  Status = ThunkEbcImage(Ebc, Handle, Image, Error);
  if (!EFI_ERROR(Status)) {
    Result->Returned = Image->Entry(Handle, SystemTable);
    if (Driver && !EFI_ERROR(Result->Returned)) {
      Result->Resident = Handle;
      return EFI_SUCCESS;
    }
  }
  UnloadEbcImage(Ebc, Handle, Image);
  if (Driver) {
    DestroyResidentImage(Handle);
  }
  return Status;
}
