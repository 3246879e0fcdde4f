// The run-time database that every part of configdb works on, its assembly at start-up,
// and token resolution and reads.
#pragma once

#include "configdb/database/DatabaseImage.h"
#include "base/BaseLib.h"
#include "platform/DatabaseLock.h"

// Run-time database, set up by AssembleDatabase and never freed.
extern UINT8 *DxeSection;          // the RAW section: DXE image, then its SKU patch records
extern UINT64 DxeSectionSize;
extern PCD_DB_IMAGE *DxeImage;     // pool copy of the DXE image plus ZeroFillSize zero bytes
extern PCD_DB_IMAGE *PeiImage;     // in place inside its HOB, or an 80-byte zeroed block
extern UINT8 *PeiPatchArea;        // data of the second PEI HOB, or null
extern UINT64 PeiPatchAreaSize;
extern UINT32 PeiTokenCount;
extern UINT32 DxeTokenCount;
extern UINT32 TotalTokenCount;
extern UINT32 PeiNonExCount;
extern UINT32 DxeNonExCount;
extern UINT32 PeiExTableBytes;
extern UINT32 DxeExTableBytes;
extern UINT32 PeiGuidListBytes;
extern UINT32 DxeGuidListBytes;
extern BOOLEAN PeiImageEmpty;
extern BOOLEAN PeiExTableEmpty;
extern BOOLEAN DxeExTableEmpty;
extern EFI_GUID **TokenSpaceList;
extern UINT64 TokenSpaceCount;
extern LIST_ENTRY *SetCallbackLists;  // head N-1 holds the set callbacks of token N
// Run-time extent of each image (PEI: its HOB's data; DXE: ImageSize + ZeroFillSize).
// Validation at assembly guarantees every offset of an image lies inside it.
extern UINT64 PeiImageExtent;
extern UINT64 DxeImageExtent;

// Builds the run-time database from the DXE RAW section and the PEI HOBs, validating
// both images once. EFI_NOT_FOUND when the section cannot be read, EFI_VOLUME_CORRUPTED
// for a wrong signature or an image that fails validation, EFI_OUT_OF_RESOURCES for a
// failed allocation; on failure nothing of the database is left in use.
EFI_STATUS AssembleDatabase();

// Applies the patch record of SkuId: to the PEI image first when IncludePei (and a patch
// area exists), then to the DXE image. EFI_NOT_FOUND when a needed record is missing.
EFI_STATUS ApplySkuPatches(UINT64 SkuId, BOOLEAN IncludePei);

// Token addressing: N in 1..PeiTokenCount names the PEI image at N - 1, the following
// DxeTokenCount numbers the DXE image at N - 1 - PeiTokenCount.
inline BOOLEAN IsValidTokenNumber(UINTN TokenNumber) {
  return TokenNumber != 0 && TokenNumber <= TotalTokenCount;
}
inline BOOLEAN TokenIsPei(UINTN TokenNumber) { return TokenNumber < (UINTN)PeiTokenCount + 1; }
inline PCD_DB_IMAGE *TokenImage(UINTN TokenNumber) { return TokenIsPei(TokenNumber) ? PeiImage : DxeImage; }
inline UINT32 TokenPosition(UINTN TokenNumber) {
  return (UINT32)(TokenIsPei(TokenNumber) ? TokenNumber - 1 : TokenNumber - 1 - PeiTokenCount);
}
inline UINT8 *ImageBytes(PCD_DB_IMAGE *Image) { return (UINT8 *)Image; }
inline UINT8 *StringPool(PCD_DB_IMAGE *Image) { return ImageBytes(Image) + Image->StringPoolOffset; }
inline EFI_GUID *GuidList(PCD_DB_IMAGE *Image) { return (EFI_GUID *)(ImageBytes(Image) + Image->GuidListOffset); }
inline LOCAL_TOKEN_WORD ImageTokenWord(PCD_DB_IMAGE *Image, UINT32 Position) {
  return ReadUnaligned32(ImageBytes(Image) + Image->TokenWordTableOffset + 4 * (UINT64)Position);
}
// The token word of a valid global token number.
inline LOCAL_TOKEN_WORD TokenWord(UINTN TokenNumber) {
  return ImageTokenWord(TokenImage(TokenNumber), TokenPosition(TokenNumber));
}

// Value pointer of token N for a read of ReadSize bytes (1, 2, 4, 8; 0 for a pointer
// read), refreshing an HII-backed token from its variable under DatabaseLock. Null for
// a kind without a value location and for an invalid token number.
VOID *LocateTokenValue(UINTN TokenNumber, UINTN ReadSize);
// LocateTokenValue(FindExToken(Guid, ExTokenNumber), ReadSize).
VOID *LocateExTokenValue(const EFI_GUID *Guid, UINTN ExTokenNumber, UINTN ReadSize);
// Global number of the Ex token (Guid, ExTokenNumber), PEI image first, or 0.
UINTN FindExToken(const EFI_GUID *Guid, UINT32 ExTokenNumber);
// Size in bytes of token N's value (0 for an invalid number).
UINTN GetTokenSize(UINTN TokenNumber);
// Size in force of the pointer-class token with global number Index + 1; its MaxSize
// through MaxSize.
UINTN GetPointerTokenSize(UINTN Index, UINTN *MaxSize);
// Index, in 16-bit elements, of the SIZE_PAIR of the token at Position of an image.
UINTN SizePairIndex(UINT32 Position, BOOLEAN IsPeiImage);
// Reads a variable into a pool buffer that the caller frees.
EFI_STATUS ReadHiiVariable(EFI_GUID *VendorGuid, CHAR16 *Name, VOID **Buffer, UINTN *Size);
