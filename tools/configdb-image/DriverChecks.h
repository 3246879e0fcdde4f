// configdb's own start-up checks, run on database files as the firmware delivers them,
// so that a tool's verdict on an image is the driver's: the same code from the host
// library, on the run-time form of each image (the DXE image copied with its zero fill
// and patched to the PEI image's SKU, the PEI image as its HOB's data).
#pragma once

#include <optional>
#include <string>

#include "configdb/database/ImageValidation.h"
#include "tools/configdb-image/ImageDescription.h"

namespace configdb_image {

// The files of one database; an absent one is not known (not: empty).
struct DatabaseFiles {
  const Bytes *Dxe = nullptr;         // the RAW section
  const Bytes *Pei = nullptr;         // the data of the first PEI database HOB
  const Bytes *PeiPatches = nullptr;  // the data of the second one
};

struct DriverVerdict {
  EFI_STATUS Status = EFI_SUCCESS;
  IMAGE_CHECK Check = IMAGE_CHECK_NONE;  // the check that refused the image
  bool Refused() const { return Status != EFI_SUCCESS; }
};

// A file as the data of a HOB: zero-padded to a multiple of 8, as the 16-bit HOB length
// covers whole 8-byte units.
Bytes AsHobData(const Bytes &File);

// The check's name as the driver's list spells it ("IMAGE_CHECK_EX_PAIRS") and what it
// found ("an Ex table holds a (GUID, number) pair twice").
const char *DriverCheckName(IMAGE_CHECK Check);
const char *DriverCheckDescription(IMAGE_CHECK Check);

// The first check that configdb's start-up fails on the DXE image, in the driver's order
// (the section, its records, the patch to the PEI image's ActiveSkuId, the image). The
// PEI image, when known, numbers the DXE tokens and chooses the SKU.
DriverVerdict CheckDxeLikeConfigdb(const DatabaseFiles &Files);

// The same for the PEI image: its header, the records of the patch area when known,
// the image. Without the DXE image its token count is taken as the largest there can be,
// so that only what is wrong whatever the DXE image holds is refused.
DriverVerdict CheckPeiLikeConfigdb(const DatabaseFiles &Files);

}  // namespace configdb_image
