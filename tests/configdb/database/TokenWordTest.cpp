#include <gtest/gtest.h>

#include "tests/configdb/database/TestDatabase.h"

using namespace testdb;

namespace {

TEST(TokenWord, DecodesKindSizeClassAndOffset) {
  // The rows put the kind in bits 31, 30 and 28, the size class in bits 27 to 24 and the boolean
  // flag in bit 20; the offset takes the rest. So 0x34000010 gives kind 0x10000000, class 4 and
  // offset 0x20000010.
  struct Case {
    LOCAL_TOKEN_WORD Word;
    UINT32 Kind;
    UINT32 SizeClass;
    UINT32 Offset;
    bool Boolean;
  } Cases[] = {
      {0x34000010, TOKEN_KIND_STRING, 4, 0x20000010, false},  // bit 29 stays part of the offset
      {0x81000040, TOKEN_KIND_HII, 1, 0x40, false},
      {0x81100040, TOKEN_KIND_HII, 1, 0x40, true},
      {0x90E00123, TOKEN_KIND_HII_STRING, 0, 0x00E00123, false},  // bits 23-21 too
      {0x48EFFFFF, TOKEN_KIND_VPD, 8, 0x00EFFFFF, false},
      {0x02000000, TOKEN_KIND_DATA, 2, 0, false},
      {0x5F000000, 0x50000000, 15, 0, false},  // a kind without a value location
      {0xFFFFFFFF, 0xD0000000, 15, TOKEN_OFFSET_MASK, true},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Word);
    EXPECT_EQ(TokenKind(Item.Word), Item.Kind);
    EXPECT_EQ(TokenSizeClass(Item.Word), Item.SizeClass);
    EXPECT_EQ(TokenOffset(Item.Word), Item.Offset);
    EXPECT_EQ((Item.Word & TOKEN_BOOLEAN_BIT) != 0, Item.Boolean);
  }
}

TEST(TokenWord, SizePairIndexCountsThePointerTokensBefore) {
  // Size classes [1, 0, 4, 0] at positions 0 to 3 of a hand-made image.
  UINT8 Image[sizeof(PCD_DB_IMAGE) + 16] = {};
  PCD_DB_IMAGE *Header = (PCD_DB_IMAGE *)Image;
  Header->TokenWordTableOffset = sizeof(PCD_DB_IMAGE);
  Header->TokenCount = 4;
  const UINT32 Words[] = {0x01000000, 0x00000000, 0x04000000, 0x10000000};
  memcpy(Image + sizeof(PCD_DB_IMAGE), Words, sizeof(Words));
  PCD_IMAGE_VIEW SavedPei = PeiView(), SavedDxe = DxeView();
  PeiView().Image = DxeView().Image = Header;
  // Counted, without an index, and from the index that assembly builds.
  UINT16 Before[5];
  EXPECT_EQ(CountPointerTokens(Header, 4, Before), 2u);
  for (UINT16 *Index : {(UINT16 *)nullptr, Before}) {
    PeiView().PointersBefore = DxeView().PointersBefore = Index;
    const std::pair<UINT32, UINTN> Cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}};
    for (auto [Position, Expected] : Cases) {
      EXPECT_EQ(SizePairIndex(Position, TRUE), Expected) << Position;
      EXPECT_EQ(SizePairIndex(Position, FALSE), Expected) << Position;
    }
  }
  PeiView() = SavedPei;
  DxeView() = SavedDxe;
}

TEST(TokenWord, BuiltImagesNumberTheirPairsTheSameWay) {
  // The standard database's DXE pointer tokens, in order, each at the pair index that
  // SizePairIndex gives, with the builder's MaxSize.
  emulated::LoadImages(Standard());
  ASSERT_EQ(emulated::Current.Start(), EFI_SUCCESS);
  const std::pair<UINTN, UINT16> Pointers[] = {
      {DxeString, 16}, {DxeVpdPointer, 12}, {DxeHiiPointer, 16}, {DxeHiiString, 8}};
  for (size_t Index = 0; Index < 4; Index++) {
    auto [Token, MaxSize] = Pointers[Index];
    EXPECT_EQ(SizePairIndex(TokenPosition(Token), FALSE), 2 * Index);
    EXPECT_EQ(TokenSizePair(Token)->MaxSize, MaxSize);
  }
}

}  // namespace
