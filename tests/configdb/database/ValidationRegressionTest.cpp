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

// A value that writes or HII refreshes store into lay over the header or over the
// descriptor that locates it. The image was accepted, and a later refresh of the cached
// HII value rewrote the descriptor's GUID index: the next read of the token passed a GUID
// from past the end of the image to GetVariable.
TEST(ValidationRegression, WritableValueOverItsDescriptorOrTheHeaderIsRefused) {
  auto HiiDesc = [](const Bytes &Image, UINTN Token) { return TargetOf(Image, DxePosition(Token)); };
  const Overlap Rows[] = {
      {"HII cached value over its own GUID index",
       [&](BuiltImages &I) { Put32(I.Dxe, HiiDesc(I.Dxe, DxeHii32) + 4, (uint32_t)HiiDesc(I.Dxe, DxeHii32) + 8); }},
      {"data value over the header's GuidCount",
       [&](BuiltImages &I) {
         size_t Word = WordAt(I.Dxe, DxePosition(DxeU64));
         Put32(I.Dxe, Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | 0x44);
       }},
      {"string buffer over its own descriptor",
       [&](BuiltImages &I) {
         size_t Desc = TargetOf(I.Dxe, DxePosition(DxeString));
         Put32(I.Dxe, Desc, (uint32_t)(Desc - HeaderField(I.Dxe, 0x34)));
       }},
  };
  for (const Overlap &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    BuiltImages Images = Standard();
    Row.Break(Images);
    emulated::LoadImages(Images);
    EXPECT_EQ(Current.Start(), EFI_VOLUME_CORRUPTED);
  }
}

}  // namespace
