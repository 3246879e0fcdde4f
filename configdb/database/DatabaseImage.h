// Layout of a configuration database image and of the SKU patch records that follow it
// in its container. Every structure is packed: tables and values may lie at any byte
// offset after the header, and the header itself may arrive at any address.
#pragma once

#include "platform/Uefi.h"

// 3C7D193C-682C-4C14-A68F-552DEA4F437E
#define PCD_DB_SIGNATURE_GUID_INIT \
  { \
    0x3C7D193C, 0x682C, 0x4C14, { 0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E } \
  }

#pragma pack(push, 1)

struct PCD_DB_IMAGE {
  EFI_GUID ImageGuid;           // 0x00 PCD_DB_SIGNATURE_GUID
  UINT32 Reserved10;            // 0x10 not interpreted
  UINT32 ImageSize;             // 0x14 header, tables and values; patch records follow
  UINT64 ActiveSkuId;           // 0x18 SKU in force (0 = default)
  UINT32 Reserved20;            // 0x20 not interpreted
  UINT32 ZeroFillSize;          // 0x24 zero bytes after the image proper in the run-time copy
  UINT32 TokenWordTableOffset;  // 0x28 LOCAL_TOKEN_WORD[TokenCount]
  UINT32 ExEntryTableOffset;    // 0x2C EX_TOKEN_ENTRY[ExEntryCount]
  UINT32 GuidListOffset;        // 0x30 EFI_GUID[GuidCount]
  UINT32 StringPoolOffset;      // 0x34
  UINT32 SizePairTableOffset;   // 0x38 one SIZE_PAIR per pointer-class token
  UINT32 SkuListOffset;         // 0x3C UINT64 count, then that many UINT64 SKU ids
  UINT32 NameIndexOffset;       // 0x40 TOKEN_NAME_ENTRY[TokenCount]; 0 = no names
  UINT16 TokenCount;            // 0x44
  UINT16 ExEntryCount;          // 0x46
  UINT16 GuidCount;             // 0x48
  UINT8 Reserved4A[6];          // 0x4A not interpreted
};
static_assert(OFFSET_OF(PCD_DB_IMAGE, ImageSize) == 0x14);
static_assert(OFFSET_OF(PCD_DB_IMAGE, ActiveSkuId) == 0x18);
static_assert(OFFSET_OF(PCD_DB_IMAGE, ZeroFillSize) == 0x24);
static_assert(OFFSET_OF(PCD_DB_IMAGE, TokenWordTableOffset) == 0x28);
static_assert(OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset) == 0x2C);
static_assert(OFFSET_OF(PCD_DB_IMAGE, GuidListOffset) == 0x30);
static_assert(OFFSET_OF(PCD_DB_IMAGE, StringPoolOffset) == 0x34);
static_assert(OFFSET_OF(PCD_DB_IMAGE, SizePairTableOffset) == 0x38);
static_assert(OFFSET_OF(PCD_DB_IMAGE, SkuListOffset) == 0x3C);
static_assert(OFFSET_OF(PCD_DB_IMAGE, NameIndexOffset) == 0x40);
static_assert(OFFSET_OF(PCD_DB_IMAGE, TokenCount) == 0x44);
static_assert(OFFSET_OF(PCD_DB_IMAGE, ExEntryCount) == 0x46);
static_assert(OFFSET_OF(PCD_DB_IMAGE, GuidCount) == 0x48);
static_assert(sizeof(PCD_DB_IMAGE) == 0x50);

// Per-token attribute word.
typedef UINT32 LOCAL_TOKEN_WORD;

#define TOKEN_KIND_MASK 0xD0000000U  // bits 31, 30, 28; bit 29 is not part of the kind
#define TOKEN_SIZE_MASK 0x0F000000U  // size class: 1, 2, 4, 8, or 0 for pointer class
#define TOKEN_SIZE_SHIFT 24
#define TOKEN_BOOLEAN_BIT 0x00100000U  // set only with size class 1
#define TOKEN_OFFSET_MASK 0x20EFFFFFU  // bits 29 and 23-21 stay part of the offset

#define TOKEN_KIND_DATA 0x00000000U
#define TOKEN_KIND_STRING 0x10000000U
#define TOKEN_KIND_VPD 0x40000000U
#define TOKEN_KIND_HII 0x80000000U
#define TOKEN_KIND_HII_STRING 0x90000000U
// HII-backed is bit 31 alone; "is VPD" for a pointer-class size is bit 30 alone.
#define TOKEN_HII_BIT 0x80000000U
#define TOKEN_VPD_BIT 0x40000000U

inline UINT32 TokenKind(LOCAL_TOKEN_WORD Word) { return Word & TOKEN_KIND_MASK; }
inline UINT32 TokenSizeClass(LOCAL_TOKEN_WORD Word) { return (Word >> TOKEN_SIZE_SHIFT) & 0x0F; }
inline UINT32 TokenOffset(LOCAL_TOKEN_WORD Word) { return Word & TOKEN_OFFSET_MASK; }

struct STRING_VALUE_DESC {
  UINT32 StringOffset;  // string-pool offset of the token's buffer
};
static_assert(sizeof(STRING_VALUE_DESC) == 4);

// VPD values lie at VpdRegionBase + VpdOffset, zero-extended to 64 bits.
#define VPD_REGION_BASE 0U
struct VPD_VALUE_DESC {
  UINT32 VpdOffset;
};
static_assert(sizeof(VPD_VALUE_DESC) == 4);

#define HII_VARIABLE_FLAG_LOCK 0x01
struct HII_VALUE_DESC {
  UINT32 VariableNameOffset;  // string-pool offset of a NUL-terminated UCS-2 name
  UINT32 DefaultDataOffset;   // image offset of the default (HII_STRING: of a UINT32 string-pool offset)
  UINT16 VariableGuidIndex;   // index into the image's GUID list
  UINT16 VariableOffset;      // offset of the value inside the variable's data
  UINT32 VariableAttributes;  // attributes used when the variable is written
  UINT8 VariableFlags;        // bit 0: lock the variable
};
static_assert(OFFSET_OF(HII_VALUE_DESC, DefaultDataOffset) == 0x04);
static_assert(OFFSET_OF(HII_VALUE_DESC, VariableGuidIndex) == 0x08);
static_assert(OFFSET_OF(HII_VALUE_DESC, VariableOffset) == 0x0A);
static_assert(OFFSET_OF(HII_VALUE_DESC, VariableAttributes) == 0x0C);
static_assert(OFFSET_OF(HII_VALUE_DESC, VariableFlags) == 0x10);
static_assert(sizeof(HII_VALUE_DESC) == 17);

struct EX_TOKEN_ENTRY {
  UINT32 ExTokenNumber;  // number within the token space
  UINT16 TokenNumber;    // global token number
  UINT16 GuidIndex;      // index into the image's GUID list: the token space
};
static_assert(OFFSET_OF(EX_TOKEN_ENTRY, TokenNumber) == 4);
static_assert(OFFSET_OF(EX_TOKEN_ENTRY, GuidIndex) == 6);
static_assert(sizeof(EX_TOKEN_ENTRY) == 8);
// The (GuidIndex, ExTokenNumber) key of an entry, by which a table may be ordered.
inline UINT64 ExPairKey(UINT64 GuidIndex, UINT32 ExTokenNumber) { return (GuidIndex << 32) | ExTokenNumber; }
inline UINT64 ExEntryKey(const EX_TOKEN_ENTRY *Entry) { return ExPairKey(Entry->GuidIndex, Entry->ExTokenNumber); }
// A record of the sorted index of an Ex table out of key order: the entry's pair key
// above its position in the table (ExEntryCount is 16 bits), so that records order as
// their pairs do and each record leads back to its entry.
inline UINT64 ExIndexRecord(UINT64 PairKey, UINT32 Position) { return PairKey << 16 | Position; }
inline UINT64 ExIndexPair(UINT64 Record) { return Record >> 16; }
inline UINT32 ExIndexPosition(UINT64 Record) { return (UINT32)(Record & 0xFFFF); }

struct SIZE_PAIR {
  UINT16 MaxSize;      // capacity of the token's buffer
  UINT16 CurrentSize;  // size of its present value
};
static_assert(sizeof(SIZE_PAIR) == 4);

struct TOKEN_NAME_ENTRY {
  UINT32 SpaceNameOffset;  // string-pool offsets of NUL-terminated ASCII names
  UINT32 TokenNameOffset;
};
static_assert(sizeof(TOKEN_NAME_ENTRY) == 8);

struct SKU_PATCH_RECORD {
  UINT64 SkuId;       // the SKU this record produces
  UINT64 Qualifier;   // used only when 0
  UINT32 RecordSize;  // bytes, these 20 included
  // SKU_PATCH_ENTRY values follow, as many as fit below RecordSize.
};
static_assert(OFFSET_OF(SKU_PATCH_RECORD, Qualifier) == 0x08);
static_assert(OFFSET_OF(SKU_PATCH_RECORD, RecordSize) == 0x10);
static_assert(sizeof(SKU_PATCH_RECORD) == 20);

// Bits 0-23: image offset; bits 24-31: the byte stored there.
typedef UINT32 SKU_PATCH_ENTRY;
#define SKU_PATCH_OFFSET(Entry) ((Entry)&0x00FFFFFFU)
#define SKU_PATCH_BYTE(Entry) ((UINT8)((Entry) >> 24))

#pragma pack(pop)

// ALIGN8 as the record walk uses it.
inline UINT64 Align8(UINT64 Value) { return (Value + 7) & ~(UINT64)7; }

// The record chain behind an image in its container. The first record starts at
// ALIGN8(ImageSize), the sum taken in 32 bits. A record whose RecordSize is below its
// own 20-byte header still advances by the header, so every walk is finite.
inline UINT64 FirstSkuRecordStart(UINT32 ImageSize) { return (UINT32)(ImageSize + 7) & ~(UINT32)7; }
inline UINT64 NextSkuRecordStart(UINT64 Start, UINT32 RecordSize) {
  return Align8(Start + (RecordSize < sizeof(SKU_PATCH_RECORD) ? sizeof(SKU_PATCH_RECORD) : RecordSize));
}
// Entries of a record: as many as fit below RecordSize.
inline UINT32 SkuRecordEntryCount(UINT32 RecordSize) {
  return RecordSize < sizeof(SKU_PATCH_RECORD) ? 0 : (RecordSize - (UINT32)sizeof(SKU_PATCH_RECORD)) / 4;
}
