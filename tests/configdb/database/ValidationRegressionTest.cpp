// Images that fuzzing showed the validation must refuse, one per fault, named after
// what each shows.
#include <gtest/gtest.h>

#include <functional>

#include "tests/configdb/database/TestDatabase.h"

using namespace testdb;
using emulated::Current;

namespace {

struct Overlap {
  const char *Name;
  std::function<void(BuiltImages &)> Break;
};

// Each row breaks the standard images in its own way; the start must refuse them all.
template <size_t N>
void ExpectEachRefused(const Overlap (&Rows)[N]) {
  for (const Overlap &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    BuiltImages Images = Standard();
    Row.Break(Images);
    emulated::LoadImages(Images);
    EXPECT_EQ(Current.Start(), EFI_VOLUME_CORRUPTED);
  }
}

// A value that writes or HII refreshes store into lay over a table or over the descriptor
// that locates it. The image was accepted, and a later refresh of the cached HII value
// rewrote the descriptor's GUID index (the next read passed a GUID from past the end of
// the image to GetVariable), or a write (of a value, or of a CurrentSize in the size
// pair table) rewrote the SKU count, and SetSku read past the image.
TEST(ValidationRegression, WritableValueOverATableOrItsDescriptorIsRefused) {
  auto HiiDesc = [](const Bytes &Image, UINTN Token) { return TargetOf(Image, DxePosition(Token)); };
  const Overlap Rows[] = {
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
  const Overlap Rows[] = {
      {"DXE patch into GuidCount", [&](BuiltImages &I) { Put32(I.Dxe, FirstEntry(I.Dxe), 0xAB000048); }},
      {"DXE patch into the token word table",
       [&](BuiltImages &I) { Put32(I.Dxe, FirstEntry(I.Dxe), 0xAB000000 | (uint32_t)HeaderField(I.Dxe, 0x28)); }},
      {"PEI patch into the GUID list",
       [&](BuiltImages &I) {
         Put32(I.PeiPatches, FirstEntry(I.PeiPatches), 0xAB000000 | (uint32_t)HeaderField(I.Pei, 0x30));
       }},
  };
  ExpectEachRefused(Rows);
}

}  // namespace
