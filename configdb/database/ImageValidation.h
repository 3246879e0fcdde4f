// The one-time check of both database images and of their SKU patch records, run by
// AssembleDatabase before anything else reads them.
#pragma once

#include "configdb/database/DatabaseImage.h"

// TRUE when Image satisfies every guarantee listed above AssembleDatabase over its
// first Extent bytes. Ex entry token numbers must lie in 1..TotalTokenCount. The SKU
// list is checked only when HasSkuList (the DXE image).
BOOLEAN ValidateImage(const PCD_DB_IMAGE *Image, UINT64 Extent, UINT32 TotalTokenCount, BOOLEAN HasSkuList);

// EFI_SUCCESS when no (GuidIndex, ExTokenNumber) pair occurs twice in the Ex table of a
// validated image, whose walk would otherwise go round forever; EFI_VOLUME_CORRUPTED
// when one does, EFI_OUT_OF_RESOURCES when the scratch array cannot be allocated.
EFI_STATUS CheckExPairsDistinct(const PCD_DB_IMAGE *Image);

// TRUE when every record of the chain that starts at FirstSkuRecordStart(ImageSize) in
// the Container of ContainerSize bytes lies inside it and every entry's offset is below
// TargetExtent, the extent of the image that the records patch.
BOOLEAN ValidateSkuRecords(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize, UINT64 TargetExtent);

// TRUE when no entry of the record chain in Container (null: none) stores into the header
// or a table, the size pairs excepted, of the image that ValidateImage checked last: a
// SKU selected later must not rewrite what that check relied on.
BOOLEAN SkuPatchesApart(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize);
