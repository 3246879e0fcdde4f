// Token information: type, size and name.
#pragma once

#include "platform/GetPcdInfoProtocol.h"

// By global token number: a non-Ex token, or 0 (type 8, size 0, no name). EFI_NOT_FOUND
// for an Ex token or a number beyond the last non-Ex DXE token; PcdInfo untouched then.
EFI_STATUS EFIAPI GetInfo(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
// Guid null: as GetInfo. Otherwise the Ex token TokenNumber (the whole UINTN) of the
// space Guid, PEI image first; TokenNumber 0 answers with the space's name alone.
EFI_STATUS EFIAPI GetInfoInSpace(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);

EFI_STATUS FillTokenInfo(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
// The search of one image's Ex table for FillTokenInfo.
EFI_STATUS FillTokenInfoInSpace(BOOLEAN InPeiImage, const EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *PcdInfo);
// "Space.Token" of global token N (or "Space" alone) in a new pool buffer; null when the
// image carries no names or the allocation fails.
CHAR8 *BuildTokenName(BOOLEAN SpaceOnly, BOOLEAN InPeiImage, UINTN TokenNumber);
