// The run-time database that every part of configdb works on, its assembly at start-up,
// and token resolution and reads.
#pragma once

#include "configdb/database/DatabaseImage.h"
#include "base/BaseLib.h"
#include "configdb/database/DatabaseLock.h"

// Index of an image in PCD_DATABASE.View. The PEI image comes first: global token
// numbers count its tokens before the DXE image's.
enum PCD_IMAGE_INDEX { PEI_IMAGE = 0, DXE_IMAGE = 1, PCD_IMAGE_COUNT = 2 };

// One image of the run-time database and what assembly derives from its header.
struct PCD_IMAGE_VIEW {
  // PeiImage: in place inside its HOB, or an 80-byte zeroed block. DxeImage: pool copy of
  // the DXE image plus ZeroFillSize zero bytes; all writes to DXE tokens land there.
  PCD_DB_IMAGE *Image;
  // The block the image arrived in, whose SKU patch records start at ALIGN8(ImageSize).
  // DXE: DxeSection, the RAW section (the image, then its records); PEI: PeiPatchArea,
  // the data of the second PEI HOB, or null.
  UINT8 *Container;
  UINT64 ContainerSize;  // DxeSectionSize, PeiPatchAreaSize
  // Run-time extent (PEI: its HOB's data; DXE: ImageSize + ZeroFillSize). Validation at
  // assembly guarantees every offset of the image lies inside it.
  UINT64 Extent;
  UINT32 TokenCount;     // PeiTokenCount, DxeTokenCount
  UINT32 NonExCount;     // TokenCount - ExEntryCount: numbered, but not reachable by GUID
  UINT32 ExTableBytes;   // ExEntryCount * 8
  UINT32 GuidListBytes;  // GuidCount * 16
  BOOLEAN ExTableEmpty;  // ExEntryCount is 0
  // The Ex table is in strictly ascending (GuidIndex, ExTokenNumber) order, as validation
  // found it: Ex lookups and the walk bisect it; the walk scans any other table in order.
  BOOLEAN ExTableAscending;
  BOOLEAN ImageAllocated;  // Image is a pool block of assembly's own
  // Entry P, for P in 0..TokenCount, counts the pointer-class tokens at positions 0 to
  // P - 1: the SIZE_PAIR of the token at P is pair PointersBefore[P] of the size table.
  // A pool block of 2 * (TokenCount + 1) bytes built once validation has passed, as no
  // write and no SKU patch reaches the token words after it; null for an image without
  // pointer-class tokens.
  UINT16 *PointersBefore;
  // For an Ex table out of ascending order: its ExEntryCount ExIndexRecord values in
  // ascending order, the pool block that validation sorted to prove the pairs distinct,
  // 8 bytes an entry; Ex lookups bisect it. No write and no SKU patch reaches the table,
  // so the index stays right. Null for an ascending or empty table.
  UINT64 *ExIndex;
};

// The run-time database, set up by AssembleDatabase and never freed. The lock that
// serialises its readers and writers is DatabaseLock, initialised statically apart.
struct PCD_DATABASE {
  PCD_IMAGE_VIEW View[PCD_IMAGE_COUNT];
  UINT32 TotalTokenCount;        // PeiTokenCount + DxeTokenCount
  BOOLEAN PeiImageEmpty;         // the PEI image has no tokens
  EFI_GUID **TokenSpaceList;     // room for both images' Ex entries, filled by enumeration
  UINT64 TokenSpaceCount;        // that room, until enumeration counts the distinct spaces
  LIST_ENTRY *SetCallbackLists;  // head N-1 holds the set callbacks of token N
};
extern PCD_DATABASE Database;

// Builds the run-time database from the DXE RAW section and the PEI HOBs, validating
// both images once. EFI_NOT_FOUND when the section cannot be read, EFI_VOLUME_CORRUPTED
// for a wrong signature or an image that fails validation, EFI_OUT_OF_RESOURCES for a
// failed allocation; on failure every block is freed and Database is all zero.
//
// What a validated database guarantees to every reader (so no read leaves the images):
// - every table of the header, the name index and both names of each entry, and the
//   DXE SKU list lie inside the image's extent; ExEntryCount <= TokenCount; every
//   GuidIndex is below GuidCount and every Ex TokenNumber is in 1..TotalTokenCount;
//   no Ex table holds a (GuidIndex, ExTokenNumber) pair twice or an ExTokenNumber 0;
// - each pointer-class token has its SIZE_PAIR inside the extent, and CurrentSize <=
//   MaxSize unless the word has bit 30 (VPD) set;
// - the value storage of each token, the size class or MaxSize bytes, lies inside the
//   extent: at image + offset (DATA), at string pool + StringOffset (STRING);
// - every token with bit 31 set has its HII_VALUE_DESC, its UCS-2 variable name (at an
//   even address) and its VariableGuidIndex in range, and its default storage inside the
//   extent: at image +
//   DefaultDataOffset, or, when bit 28 is also set, in the string pool at the offset
//   stored there;
// - every SKU patch record of both containers lies inside its container and every
//   patch entry names a byte inside the image it patches;
// - nothing that writes, HII refreshes or SKU selection store into (values, default
//   storage, string buffers, the size pair table, patched bytes) meets the header, a
//   table other than the size pairs, a descriptor, an HII variable name, the pool offset
//   of an HII string default or a name of the name index, so these stay as checked.
// VPD values live outside the images and are not checked. The images are checked after
// the start-up SKU patch; a record applied later (SKU selection) may store into values
// and the CurrentSize of size pairs only, never a MaxSize, and the size in force is
// capped at MaxSize.
EFI_STATUS AssembleDatabase();

// Applies the patch record of SkuId: to the PEI image first when IncludePei (and a patch
// area exists), then to the DXE image. EFI_NOT_FOUND when a needed record is missing.
EFI_STATUS ApplySkuPatches(UINT64 SkuId, BOOLEAN IncludePei);

// Applies the first record of View's container whose SkuId is the one asked for and
// whose Qualifier is 0 to View's image; EFI_NOT_FOUND when there is none. The records
// must have passed CheckSkuRecords.
EFI_STATUS ApplyViewSkuPatch(const PCD_IMAGE_VIEW *View, UINT64 SkuId);

// Token addressing: N in 1..PeiTokenCount names the PEI image at N - 1, the following
// DxeTokenCount numbers the DXE image at N - 1 - PeiTokenCount.
inline BOOLEAN IsValidTokenNumber(UINTN TokenNumber) {
  return TokenNumber != 0 && TokenNumber <= Database.TotalTokenCount;
}
inline BOOLEAN TokenIsPei(UINTN TokenNumber) { return TokenNumber < (UINTN)Database.View[PEI_IMAGE].TokenCount + 1; }
inline PCD_IMAGE_VIEW *ImageView(BOOLEAN IsPeiImage) { return &Database.View[IsPeiImage ? PEI_IMAGE : DXE_IMAGE]; }
// The view of the image of a valid global token number.
inline PCD_IMAGE_VIEW *TokenView(UINTN TokenNumber) { return ImageView(TokenIsPei(TokenNumber)); }
inline PCD_DB_IMAGE *TokenImage(UINTN TokenNumber) { return TokenView(TokenNumber)->Image; }
inline UINT32 TokenPosition(UINTN TokenNumber) {
  return (UINT32)(TokenIsPei(TokenNumber) ? TokenNumber - 1 : TokenNumber - 1 - Database.View[PEI_IMAGE].TokenCount);
}
// TRUE for 0 and for the numbers of the default token space: 1..PeiNonExCount, then the
// DxeNonExCount numbers after PeiTokenCount. Each image's Ex tokens come after its others.
BOOLEAN IsNonExToken(UINTN TokenNumber);
inline UINT8 *ImageBytes(PCD_DB_IMAGE *Image) { return (UINT8 *)Image; }
inline UINT8 *StringPool(PCD_DB_IMAGE *Image) { return ImageBytes(Image) + Image->StringPoolOffset; }
inline EFI_GUID *GuidList(PCD_DB_IMAGE *Image) { return (EFI_GUID *)(ImageBytes(Image) + Image->GuidListOffset); }
inline const EX_TOKEN_ENTRY *ExEntryTable(PCD_DB_IMAGE *Image) {
  return (const EX_TOKEN_ENTRY *)(ImageBytes(Image) + Image->ExEntryTableOffset);
}
// Position of the first of the Count GUIDs of List equal to Guid, or Count.
UINTN FindGuidIndex(const EFI_GUID *List, UINTN Count, const EFI_GUID *Guid);
// Entry Index of an image's GUID list, copied to Copy: the list may lie at any offset,
// while the variable and lock services take a naturally aligned GUID.
inline VOID CopyImageGuid(PCD_DB_IMAGE *Image, UINT16 Index, EFI_GUID *Copy) {
  CopyMem(Copy, ImageBytes(Image) + Image->GuidListOffset + sizeof(EFI_GUID) * (UINT64)Index, sizeof(EFI_GUID));
}
inline LOCAL_TOKEN_WORD ImageTokenWord(PCD_DB_IMAGE *Image, UINT32 Position) {
  return ReadUnaligned32(ImageBytes(Image) + Image->TokenWordTableOffset + 4 * (UINT64)Position);
}
// The token word of a valid global token number.
inline LOCAL_TOKEN_WORD TokenWord(UINTN TokenNumber) {
  return ImageTokenWord(TokenImage(TokenNumber), TokenPosition(TokenNumber));
}
// Run-time extent of the image of a valid global token number.
inline UINT64 TokenImageExtent(UINTN TokenNumber) { return TokenView(TokenNumber)->Extent; }
// The SIZE_PAIR of token N, or null for an invalid number or a token of size class 1 to 15.
SIZE_PAIR *TokenSizePair(UINTN TokenNumber);

// Value pointer of token N for a read of ReadSize bytes (1, 2, 4, 8; 0 for a pointer
// read), refreshing an HII-backed token from its variable under DatabaseLock. Null for
// a kind without a value location and for an invalid token number.
VOID *LocateTokenValue(UINTN TokenNumber, UINTN ReadSize);
// LocateTokenValue(FindExToken(Guid, ExTokenNumber), ReadSize).
VOID *LocateExTokenValue(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN ReadSize);
// Global number of the Ex token (Guid, ExTokenNumber), PEI image first, or 0.
UINTN FindExToken(const EFI_GUID *Guid, UINT32 ExTokenNumber);
// The same search in one image: the first entry of the pair (first GUID-list index equal
// to Guid, ExTokenNumber), by bisection of an ascending table or of the image's ExIndex,
// else by scan. 0 for none.
UINTN FindExTokenInImage(const PCD_IMAGE_VIEW *View, const EFI_GUID *Guid, UINT32 ExTokenNumber);
// Position of the first of the Count entries of an ascending Ex table whose ExEntryKey is
// not below Key, or Count.
UINT32 ExEntryLowerBound(const EX_TOKEN_ENTRY *Entries, UINT32 Count, UINT64 Key);
// Size in bytes of token N's value (0 for an invalid number).
UINTN GetTokenSize(UINTN TokenNumber);
// Size in force of the pointer-class token with global number Index + 1 (MaxSize for a
// token with bit 30 set, else CurrentSize); its MaxSize through MaxSize, which may be
// null. A token of size class 1 to 15 reports its size class for both, an invalid
// number 0 for both.
UINTN GetPointerTokenSize(UINTN Index, UINTN *MaxSize);
// Records *Size as the current size of the token with global number Index0 + 1. FALSE
// for a VPD token (Size unchanged) and for a size above the capacity or all ones (*Size
// becomes the capacity). A token of size class 1, 2, 4 or 8 has no SIZE_PAIR: its
// capacity is its width, and only that very size is accepted.
BOOLEAN SetPointerTokenSize(UINTN Index0, UINTN *Size);
// Index, in 16-bit elements, of the SIZE_PAIR of the token at Position (0..TokenCount)
// of an image: twice the pointer-class tokens before it, from PointersBefore when the
// image has one, else counted.
UINTN SizePairIndex(UINT32 Position, BOOLEAN IsPeiImage);
// The pointer-class tokens at positions 0 to Count - 1 of Image. With Before, also
// stores the running count before each position there, Count + 1 entries.
UINT32 CountPointerTokens(PCD_DB_IMAGE *Image, UINT32 Count, UINT16 *Before);
// Reads a variable into a pool buffer that the caller frees. *Buffer is set only with
// EFI_SUCCESS (and stays null for a variable of no data); on any failure it is null and
// no buffer is kept: EFI_OUT_OF_RESOURCES when the buffer cannot be allocated, else the
// status of GetVariable.
EFI_STATUS ReadHiiVariable(EFI_GUID *VendorGuid, CHAR16 *Name, VOID **Buffer, UINTN *Size);

// The fixed-width reads (Width 1, 2, 4 or 8): the Width bytes at the value pointer of
// LocateTokenValue / LocateExTokenValue, little-endian, zero-extended. 0 when the value
// pointer is null; bytes that would lie past the end of the token's image read as 0.
UINT64 ReadTokenValue(UINTN TokenNumber, UINTN Width);
UINT64 ReadExTokenValue(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN Width);
