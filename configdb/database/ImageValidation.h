// The one-time check of a database image and of its SKU patch records, run by
// AssembleDatabase before anything else reads them. Each check works on an explicit
// context and, when it refuses the image, names itself there; the status it returns
// stays the one assembly reports.
#pragma once

#include "configdb/database/DatabaseImage.h"

// Every check that can refuse an image, with what it found. The list is the one place
// that names them, so that a table of descriptions can be built from it.
#define IMAGE_CHECK_LIST(Check) \
  Check(IMAGE_CHECK_NONE, "no check failed") \
      Check(IMAGE_CHECK_SECTION, "the DXE section lacks the signature, or its image does not fit") \
          Check(IMAGE_CHECK_SKU_RECORDS, "a SKU patch record leaves its container or its image") \
              Check(IMAGE_CHECK_HEADER, "the header does not fit, or ExEntryCount exceeds TokenCount") \
                  Check(IMAGE_CHECK_TABLE_BOUNDS, "a table of the header lies outside the image") \
                      Check(IMAGE_CHECK_EX_ENTRIES, "an Ex entry names no GUID or no token") Check( \
                          IMAGE_CHECK_NAME_INDEX, "the name index or one of its names lies outside the image") \
                          Check(IMAGE_CHECK_SKU_LIST, "the SKU list lies outside the image") Check( \
                              IMAGE_CHECK_TOKEN_STORAGE, "a token's size pair, descriptor or value lies outside") \
                              Check(IMAGE_CHECK_WRITABLE_RANGES, "a value that is written meets a byte read later") \
                                  Check(IMAGE_CHECK_PATCH_TARGETS, "a SKU patch entry stores into a byte read later") \
                                      Check(IMAGE_CHECK_EX_NUMBERS, \
                                            "an Ex entry has Ex token number 0, where a space's walk ends") \
                                          Check(IMAGE_CHECK_EX_PAIRS, "an Ex table holds a (GUID, number) pair twice")

#define IMAGE_CHECK_ENUMERATOR(Name, Description) Name,
enum IMAGE_CHECK { IMAGE_CHECK_LIST(IMAGE_CHECK_ENUMERATOR) IMAGE_CHECK_COUNT };
#undef IMAGE_CHECK_ENUMERATOR

// One image under check. Each bounds test is Offset + Length <= Extent in 64 bits:
// offsets and lengths come from 32-bit fields, so the sums cannot wrap.
struct IMAGE_CHECK_CONTEXT {
  const PCD_DB_IMAGE *Image;
  UINT64 Extent;           // the run-time extent every offset must lie in
  const UINT8 *Container;  // holds the image's SKU patch records, or null for none
  UINT64 ContainerSize;
  BOOLEAN HasSkuList;       // the SKU list is read (the DXE image)
  IMAGE_CHECK FailedCheck;  // the check that refused the image, IMAGE_CHECK_NONE before
  // Set by CheckExPairsDistinct: the Ex table is in strictly ascending (GuidIndex,
  // ExTokenNumber) order, so lookups may search it by bisection.
  BOOLEAN ExTableAscending;
  // Set by the caller before the checks: keep the sorted index of an Ex table out of
  // key order in ExIndex, a pool block of ExIndexRecord values that the caller frees.
  BOOLEAN KeepExIndex;
  UINT64 *ExIndex;
};

VOID InitImageCheck(IMAGE_CHECK_CONTEXT *Context, const PCD_DB_IMAGE *Image, UINT64 Extent, const UINT8 *Container,
                    UINT64 ContainerSize, BOOLEAN HasSkuList);

// EFI_SUCCESS when the DXE RAW section, the context's container, can give the run-time
// image that assembly copies from it: it holds the 80-byte header with the signature
// GUID, an ImageSize between 80 and the section's size, and a run-time extent
// (ImageSize + ZeroFillSize) that fits 32 bits. EFI_VOLUME_CORRUPTED otherwise. Runs
// before the copy exists, on a context whose image is the section itself.
EFI_STATUS CheckDxeSection(IMAGE_CHECK_CONTEXT *Context);

// EFI_SUCCESS when every record of the chain that starts at FirstSkuRecordStart(ImageSize)
// in the container lies inside it and every entry's offset is below the extent of the
// image; EFI_VOLUME_CORRUPTED otherwise. Runs before the start-up patch walks them.
EFI_STATUS CheckSkuRecords(IMAGE_CHECK_CONTEXT *Context);

// The checks of an image after the start-up patch, so that the patched bytes are checked
// too, in this order: CheckImageBounds, CheckExNumbers, CheckWritableApart,
// CheckExPairsDistinct. The status of the first that fails, else EFI_SUCCESS.
EFI_STATUS ValidateImage(IMAGE_CHECK_CONTEXT *Context, UINT32 TotalTokenCount);

// EFI_SUCCESS when the image satisfies every bounds guarantee listed above
// AssembleDatabase: its tables, descriptors and values lie inside the extent, and Ex
// entry token numbers in 1..TotalTokenCount. The SKU list is checked only with
// HasSkuList; the names of the name index are left to CheckWritableApart, which scans
// them anyway. EFI_VOLUME_CORRUPTED otherwise.
EFI_STATUS CheckImageBounds(IMAGE_CHECK_CONTEXT *Context, UINT32 TotalTokenCount);

// EFI_SUCCESS when, in an image that passed CheckImageBounds, no storage that writes,
// HII refreshes or SKU selection change meets a byte that later accesses trust. Changed:
// every token value (HII default storage and string buffers included), the size pair
// table, and every byte that an entry of the container's record chain patches (those
// may still store into the size pairs' CurrentSize). Trusted: the header, the other
// tables, every descriptor, each HII variable name, the pool offset of each HII string
// default, and both names of each name index entry. EFI_VOLUME_CORRUPTED when they meet
// or a name has no terminator inside the extent, EFI_OUT_OF_RESOURCES when the scratch
// array cannot be allocated (nothing is kept either way).
EFI_STATUS CheckWritableApart(IMAGE_CHECK_CONTEXT *Context);

// EFI_SUCCESS when no entry of the Ex table of an image that passed CheckImageBounds
// has ExTokenNumber 0: 0 starts and ends the walk of a token space, so the walk from
// such an entry would begin again forever. EFI_VOLUME_CORRUPTED otherwise.
EFI_STATUS CheckExNumbers(IMAGE_CHECK_CONTEXT *Context);

// EFI_SUCCESS when no (GuidIndex, ExTokenNumber) pair occurs twice in the Ex table of an
// image that passed CheckImageBounds, whose walk would otherwise go round forever;
// EFI_VOLUME_CORRUPTED when one does, EFI_OUT_OF_RESOURCES when the scratch array cannot
// be allocated. Records in ExTableAscending whether the table is in ascending order; for
// a table out of that order, hands the records of its entries, ascending, to ExIndex
// when KeepExIndex is set (and frees them otherwise).
EFI_STATUS CheckExPairsDistinct(IMAGE_CHECK_CONTEXT *Context);
