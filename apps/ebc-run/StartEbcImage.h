// What ebc-run does with a laid-out EBC image: an application runs on the runner's own
// image handle and is unloaded when it returns; a boot-service or runtime driver gets an
// image handle of its own (ResidentImage.h) and stays resident when its entry point
// returns success, else it is unloaded like an application.
#pragma once

#include "apps/ebc-run/ResidentImage.h"

struct EBC_RUN_RESULT {
  EFI_STATUS Returned;  // the entry point's status
  EFI_HANDLE Resident;  // the image handle of a driver kept resident, else null
};

// Runs Image (from LayOutEbcImage), which becomes this function's: on return it is either
// resident or freed. Returns EFI_SUCCESS once the entry point has run (its status in
// Result), else the status of the set-up that failed, with Error->Reason saying which.
EFI_STATUS StartEbcImage(EFI_EBC_PROTOCOL *Ebc, const EBC_IMAGE_ORIGIN *Origin, EBC_LOADED_IMAGE *Image,
                         EBC_RUN_RESULT *Result, EBC_LOAD_ERROR *Error);
