// The one-time check of both database images and of their SKU patch records, run by
// AssembleDatabase before anything else reads them.
#pragma once

#include "configdb/database/DatabaseImage.h"

// TRUE when Image satisfies every guarantee listed above AssembleDatabase over its
// first Extent bytes. Ex entry token numbers must lie in 1..TotalTokenCount. The SKU
// list is checked only when HasSkuList (the DXE image). The names of the name index are
// left to CheckWritableApart, which scans them anyway.
BOOLEAN ValidateImage(const PCD_DB_IMAGE *Image, UINT64 Extent, UINT32 TotalTokenCount, BOOLEAN HasSkuList);

// EFI_SUCCESS when no (GuidIndex, ExTokenNumber) pair occurs twice in the Ex table of a
// validated image, whose walk would otherwise go round forever; EFI_VOLUME_CORRUPTED
// when one does, EFI_OUT_OF_RESOURCES when the scratch array cannot be allocated.
EFI_STATUS CheckExPairsDistinct(const PCD_DB_IMAGE *Image);

// TRUE when every record of the chain that starts at FirstSkuRecordStart(ImageSize) in
// the Container of ContainerSize bytes lies inside it and every entry's offset is below
// TargetExtent, the extent of the image that the records patch.
BOOLEAN ValidateSkuRecords(const UINT8 *Container, UINT64 ContainerSize, UINT32 ImageSize, UINT64 TargetExtent);

// EFI_SUCCESS when, in the image that ValidateImage checked last, no storage that writes,
// HII refreshes or SKU selection change meets a byte that later accesses trust. Changed:
// every token value (HII default storage and string buffers included), the size pair
// table, and every byte that an entry of the record chain in Container (null: none)
// patches (those may still store into the size pairs). Trusted: the header, the other
// tables, every descriptor, each HII variable name, the pool offset of each HII string
// default, and both names of each name index entry. EFI_VOLUME_CORRUPTED when they
// meet or a name has no terminator inside the extent, EFI_OUT_OF_RESOURCES when the
// scratch array cannot be allocated (nothing is kept either way).
EFI_STATUS CheckWritableApart(const UINT8 *Container, UINT64 ContainerSize);
