// Images that fuzzing showed the validation must refuse, one per fault, named after
// what each shows.
#include <gtest/gtest.h>

#include "tests/configdb/database/TestDatabase.h"

using namespace testdb;

namespace {

// A value that writes or HII refreshes store into lay over a table or over the descriptor
// that locates it. The image was accepted, and a later refresh of the cached HII value
// rewrote the descriptor's GUID index (the next read passed a GUID from past the end of
// the image to GetVariable), or a write (of a value, or of a CurrentSize in the size
// pair table) rewrote the SKU count, and SetSku read past the image.
TEST(ValidationRegression, WritableValueOverATableOrItsDescriptorIsRefused) {
  auto HiiDesc = [](const Bytes &Image, UINTN Token) { return TargetOf(Image, DxePosition(Token)); };
  const Breakage Rows[] = {
      {"HII cached value over its own GUID index",
       [&](BuiltImages &I) { Put32(I.Dxe, HiiDesc(I.Dxe, DxeHii32) + 4, (uint32_t)HiiDesc(I.Dxe, DxeHii32) + 8); }},
      {"data value over the header's GuidCount",
       [&](BuiltImages &I) {
         size_t Word = WordAt(I.Dxe, DxePosition(DxeU64));
         Put32(I.Dxe, Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | 0x44);
       }},
      {"data value over the SKU count",
       [&](BuiltImages &I) {
         size_t Word = WordAt(I.Dxe, DxePosition(DxeU64));
         Put32(I.Dxe, Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (uint32_t)HeaderField(I.Dxe, 0x3C));
       }},
      {"data value over the token word table",
       [&](BuiltImages &I) {
         size_t Word = WordAt(I.Dxe, DxePosition(DxeU64));
         Put32(I.Dxe, Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (uint32_t)HeaderField(I.Dxe, 0x28));
       }},
      {"size pair table over the SKU count",
       [&](BuiltImages &I) { Put32(I.Dxe, 0x38, (uint32_t)HeaderField(I.Dxe, 0x3C)); }},
      {"string buffer over its own descriptor",
       [&](BuiltImages &I) {
         size_t Desc = TargetOf(I.Dxe, DxePosition(DxeString));
         Put32(I.Dxe, Desc, (uint32_t)(Desc - HeaderField(I.Dxe, 0x34)));
       }},
  };
  ExpectEachRefused(Rows);
}

// A SKU patch entry that stores into the header or a table: selecting that SKU later
// would rewrite what the check at start-up relied on.
TEST(ValidationRegression, SkuPatchIntoTheHeaderOrATableIsRefused) {
  auto FirstEntry = [](const Bytes &Section) { return ((HeaderField(Section, 0x14) + 7) & ~size_t{7}) + 20; };
  const Breakage Rows[] = {
      {"DXE patch into GuidCount", [&](BuiltImages &I) { Put32(I.Dxe, FirstEntry(I.Dxe), 0xAB000048); }},
      {"DXE patch into the token word table",
       [&](BuiltImages &I) { Put32(I.Dxe, FirstEntry(I.Dxe), 0xAB000000 | (uint32_t)HeaderField(I.Dxe, 0x28)); }},
      {"PEI patch into the GUID list",
       [&](BuiltImages &I) {
         Put32(I.PeiPatches, FirstEntry(I.PeiPatches), 0xAB000000 | (uint32_t)HeaderField(I.Pei, 0x30));
       }},
      // A raised capacity would let later writes run past the buffer checked at start-up.
      {"DXE patch into a MaxSize",
       [&](BuiltImages &I) { Put32(I.Dxe, FirstEntry(I.Dxe), 0xFF000000 | (uint32_t)HeaderField(I.Dxe, 0x38)); }},
  };
  ExpectEachRefused(Rows);
}

// Token and space names of the name index at Position: their image offsets.
size_t SpaceNameAt(const Bytes &Image, uint32_t Position) {
  return HeaderField(Image, 0x34) + Get32(Image, HeaderField(Image, 0x40) + 8 * Position);
}
size_t TokenNameAt(const Bytes &Image, uint32_t Position) {
  return HeaderField(Image, 0x34) + Get32(Image, HeaderField(Image, 0x40) + 8 * Position + 4);
}
size_t VariableNameOf(const Bytes &Image, UINTN Token) {
  size_t Desc = TargetOf(Image, DxePosition(Token));
  return HeaderField(Image, 0x34) + Get32(Image, Desc);
}
void MoveDxeValue(BuiltImages &I, UINTN Token, size_t Offset) {
  size_t Word = WordAt(I.Dxe, DxePosition(Token));
  Put32(I.Dxe, Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (uint32_t)Offset);
}

// A value that writes or HII refreshes store into lay over another token's descriptor or
// over a string read later. The image was accepted, and a write rewrote the terminator of
// an HII variable name (the next refresh passed a name running past the image to
// GetVariable); the same holds for the size pair table, whose CurrentSize is written.
TEST(ValidationRegression, WritableValueOverADescriptorOrAStringIsRefused) {
  auto HiiDesc = [](const Bytes &Image, UINTN Token) { return TargetOf(Image, DxePosition(Token)); };
  const Breakage Rows[] = {
      {"HII cached value over its own variable name",
       [&](BuiltImages &I) { Put32(I.Dxe, HiiDesc(I.Dxe, DxeHii32) + 4, (uint32_t)VariableNameOf(I.Dxe, DxeHii32)); }},
      {"HII cached value over another token's variable name",
       [&](BuiltImages &I) {
         Put32(I.Dxe, HiiDesc(I.Dxe, DxeHiiByte) + 4, (uint32_t)VariableNameOf(I.Dxe, DxeHiiString) + 2);
       }},
      {"HII cached value over an HII string default's pool offset",
       [&](BuiltImages &I) {
         Put32(I.Dxe, HiiDesc(I.Dxe, DxeHiiByte) + 4, Get32(I.Dxe, HiiDesc(I.Dxe, DxeHiiString) + 4) + 3);
       }},
      {"data value over another token's string descriptor",
       [&](BuiltImages &I) { MoveDxeValue(I, DxeU64, TargetOf(I.Dxe, DxePosition(DxeString)) - 2); }},
      {"data value over a VPD descriptor",
       [&](BuiltImages &I) { MoveDxeValue(I, DxeU64, TargetOf(I.Dxe, DxePosition(DxeVpd))); }},
      {"data value over another token's HII GUID index",
       [&](BuiltImages &I) { MoveDxeValue(I, DxeU64, HiiDesc(I.Dxe, DxeHiiPointer) + 8); }},
      {"string buffer over a token name of the name index",
       [&](BuiltImages &I) {
         size_t PoolOffset = TokenNameAt(I.Dxe, 2) - HeaderField(I.Dxe, 0x34);
         Put32(I.Dxe, TargetOf(I.Dxe, DxePosition(DxeString)), (uint32_t)PoolOffset);
       }},
      {"VPD descriptor under the size pair table",
       [&](BuiltImages &I) { MoveDxeValue(I, DxeVpd, HeaderField(I.Dxe, 0x38) + 2); }},
  };
  ExpectEachRefused(Rows);
}

// A SKU patch entry that stores into a descriptor or a string read later. Selecting SKU 1
// rewrote the GUID index of an HII string's descriptor, and the next read passed a GUID
// from past the GUID list to GetVariable.
TEST(ValidationRegression, SkuPatchIntoADescriptorOrAStringIsRefused) {
  auto FirstEntry = [](const Bytes &Section) { return ((HeaderField(Section, 0x14) + 7) & ~size_t{7}) + 20; };
  auto PatchDxe = [&](BuiltImages &I, size_t Offset) {
    Put32(I.Dxe, FirstEntry(I.Dxe), 0x01000000 | (uint32_t)Offset);
  };
  const Breakage Rows[] = {
      {"DXE patch into another token's HII GUID index",
       [&](BuiltImages &I) { PatchDxe(I, TargetOf(I.Dxe, DxePosition(DxeHiiString)) + 9); }},
      {"DXE patch into an HII variable name",
       [&](BuiltImages &I) { PatchDxe(I, VariableNameOf(I.Dxe, DxeHii32) + 2); }},
      {"DXE patch into a string descriptor",
       [&](BuiltImages &I) { PatchDxe(I, TargetOf(I.Dxe, DxePosition(DxeString)) + 1); }},
      {"DXE patch into a token name", [&](BuiltImages &I) { PatchDxe(I, TokenNameAt(I.Dxe, 0)); }},
      {"PEI patch into a space name",
       [&](BuiltImages &I) {
         Put32(I.PeiPatches, FirstEntry(I.PeiPatches), 0x01000000 | (uint32_t)SpaceNameAt(I.Pei, 1));
       }},
  };
  ExpectEachRefused(Rows);
}

}  // namespace
