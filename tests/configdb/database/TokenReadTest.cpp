#include <gtest/gtest.h>

#include "configdb/database/DataTokenRead.h"
#include "tests/configdb/database/TestDatabase.h"

using namespace testdb;
using emulated::Current;

namespace {

class TokenRead : public ::testing::Test {
 protected:
  void SetUp() override {
    emulated::LoadImages(Standard());
    Current.WatchVariableCalls = true;
    ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  }
  void TearDown() override { EXPECT_TRUE(Current.Failures().empty()); }
  static Bytes At(const VOID *Value, size_t Length) {
    return Bytes((const UINT8 *)Value, (const UINT8 *)Value + Length);
  }
};

TEST_F(TokenRead, FixedWidthReadsOfEveryStoredKind) {
  struct Case {
    UINTN Token;
    UINTN Width;
    UINT64 Expected;
  } Cases[] = {
      {PeiU8, 1, 0x12},          {PeiU32, 4, 0xA1B2C3D4},
      {PeiU32, 2, 0xC3D4},  // the width is the caller's choice
      {PeiEx, 2, 0x0102},        {DxeU64, 8, 0x1122334455667788},
      {DxeBool, 1, 0x02},         // not reduced to 0 or 1
      {DxeHii32, 4, 0x0A0B0C0D},  // no variable yet: the build-time default
      {DxeHiiByte, 1, 0x77},     {DxeZero, 1, 0},
      {DxeExOwn, 4, 0xEEEE},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Token);
    EXPECT_EQ(ReadTokenValue(Item.Token, Item.Width), Item.Expected);
  }
}

TEST_F(TokenRead, PointerReadsAndSizes) {
  EXPECT_EQ(At(LocateTokenValue(DxeString, 0), 6), (Bytes{'h', 'e', 'l', 'l', 'o', 0}));
  EXPECT_EQ(GetTokenSize(DxeString), 6u);
  UINTN Max = 0;
  EXPECT_EQ(GetPointerTokenSize(DxeString - 1, &Max), 6u);
  EXPECT_EQ(Max, 16u);
  // VPD: VpdRegionBase is 0, so the address is the VPD offset itself; a VPD pointer
  // token's size is always its MaxSize.
  EXPECT_EQ(LocateTokenValue(DxeVpd, 4), (VOID *)0x1234);
  EXPECT_EQ(LocateTokenValue(DxeVpdPointer, 0), (VOID *)0x2000);
  EXPECT_EQ(GetTokenSize(DxeVpdPointer), 12u);
  EXPECT_EQ(GetTokenSize(DxeVpd), 4u);
  EXPECT_EQ(GetTokenSize(DxeBool), 1u);
  EXPECT_EQ(GetTokenSize(DxeU64), 8u);
  EXPECT_EQ(At(LocateTokenValue(DxeHiiString, 0), 4), (Bytes{'a', 'b', 'c', 0}));
  // A token of a scalar class has no pair: it reports its class.
  EXPECT_EQ(GetPointerTokenSize(PeiU32 - 1, &Max), 4u);
  EXPECT_EQ(Max, 4u);
  EXPECT_EQ(TokenSizePair(PeiU32), nullptr);
  ASSERT_NE(TokenSizePair(DxeHiiPointer), nullptr);
  EXPECT_EQ(TokenSizePair(DxeHiiPointer)->MaxSize, 16u);
}

TEST_F(TokenRead, NumbersOutsideTheDatabaseReadNothing) {
  for (UINTN Token : {(UINTN)0, (UINTN)16, (UINTN)0x10000, ~(UINTN)0}) {
    SCOPED_TRACE(Token);
    EXPECT_EQ(LocateTokenValue(Token, 4), nullptr);
    EXPECT_EQ(ReadTokenValue(Token, 8), 0u);
    EXPECT_EQ(GetTokenSize(Token), 0u);
    UINTN Max = 99;
    EXPECT_EQ(GetPointerTokenSize(Token - 1, &Max), 0u);
    EXPECT_EQ(Max, 0u);
    EXPECT_EQ(TokenSizePair(Token), nullptr);
  }
  const EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(FindExToken(&Unknown, 7), 0u);
  EXPECT_EQ(FindExToken(nullptr, 7), 0u);
  EXPECT_EQ(LocateExTokenValue(&Unknown, 7, 4), nullptr);
  EXPECT_EQ(ReadExTokenValue(&Unknown, 7, 4), 0u);
}

TEST_F(TokenRead, FindExTokenPrefersThePeiImage) {
  struct Case {
    const EFI_GUID *Space;
    UINT64 Number;
    UINTN Expected;
  } Cases[] = {
      {&SpaceB, 7, PeiEx},               // in both images: the PEI entry wins
      {&SpaceB, 0x100000007ull, PeiEx},  // bits above 31 do not count
      {&SpaceA, 2, DxeExOwn},            // only in the DXE image
      {&SpaceA, 7, 0},                   // a space without that number
      {&SpaceB, 2, 0},
      {&VendorV, 7, 0},  // in the GUID list, but no Ex entry names it
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Number);
    EXPECT_EQ(FindExToken(Item.Space, (UINT32)Item.Number), Item.Expected);
  }
  EXPECT_EQ(ReadExTokenValue(&SpaceB, 0x100000007ull, 2), 0x0102u);
  EXPECT_EQ(LocateExTokenValue(&SpaceA, 2, 4), LocateTokenValue(DxeExOwn, 4));
}

TEST_F(TokenRead, HiiReadsRefreshTheCachedValueFromTheVariable) {
  // A 32-bit read of a variable too short for offset 4 + 4 copies nothing.
  emulated::SetVariable(u"Setup", VendorV, {0, 0x66, 0, 0, 0xF0, 0xF1});
  EXPECT_EQ(ReadTokenValue(DxeHii32, 4), 0x0A0B0C0Du);
  // Long enough: the value at VariableOffset replaces the cache.
  emulated::SetVariable(u"Setup", VendorV, {0, 0x66, 0, 0, 0xF0, 0xF1, 0xF2, 0xF3});
  EXPECT_EQ(ReadTokenValue(DxeHii32, 4), 0xF3F2F1F0u);
  EXPECT_EQ(ReadTokenValue(DxeHiiByte, 1), 0x66u);
  // The cache holds the last value seen, not the default, once the variable is gone.
  emulated::DeleteVariable(u"Setup", VendorV);
  EXPECT_EQ(ReadTokenValue(DxeHii32, 4), 0xF3F2F1F0u);
  // Every variable call runs under the database lock; the level is restored afterwards.
  ASSERT_FALSE(Current.GetVariableTpls().empty());
  for (EFI_TPL Tpl : Current.GetVariableTpls()) EXPECT_EQ(Tpl, (EFI_TPL)TPL_NOTIFY);
  EXPECT_EQ(Current.Tpl(), (EFI_TPL)TPL_APPLICATION);
  // The section, the DXE copy, its size pair index and the two lists: no buffer leaks.
  EXPECT_EQ(Current.LiveBlocks(), 5u);
}

TEST_F(TokenRead, HiiPointerReadCopiesWhatTheVariableHolds) {
  // 10 bytes with VariableOffset 4 and MaxSize 16: 6 bytes copied, the other 10 kept.
  emulated::SetVariable(u"Blob", VendorV, {0, 0, 0, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
  VOID *Value = LocateTokenValue(DxeHiiPointer, 0);
  EXPECT_EQ(At(Value, 16), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // A variable longer than the buffer copies MaxSize bytes only.
  Bytes Long(4 + 40, 0x5C);
  emulated::SetVariable(u"Blob", VendorV, Long);
  EXPECT_EQ(At(LocateTokenValue(DxeHiiPointer, 0), 16), Bytes(16, 0x5C));
  // HII string tokens refresh their string-pool buffer.
  emulated::SetVariable(u"Lang", VendorV, {'f', 'r', 0});
  EXPECT_EQ(At(LocateTokenValue(DxeHiiString, 0), 4), (Bytes{'f', 'r', 0, 0}));
}

TEST_F(TokenRead, WideHiiReadNeverWritesPastTheTokensStorage) {
  UINT8 *Storage = (UINT8 *)LocateTokenValue(DxeHiiByte, 1);
  Bytes Neighbours = At(Storage + 1, 7);
  emulated::SetVariable(u"Setup", VendorV, Bytes(16, 0xEE));
  EXPECT_EQ(*(UINT8 *)LocateTokenValue(DxeHiiByte, 8), 0xEE);
  EXPECT_EQ(At(Storage + 1, 7), Neighbours);
}

TEST_F(TokenRead, FixedWidthReadStopsAtTheEndOfTheImage) {
  // Move the 1-byte token to the very last byte of the DXE image's extent.
  BuiltImages Images = Standard();
  size_t Word = WordAt(Images.Dxe, DxePosition(DxeZero));
  uint32_t Extent = Get32(Images.Dxe, 0x14) + Get32(Images.Dxe, 0x24);
  Put32(Images.Dxe, Word, (Get32(Images.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (Extent - 1));
  emulated::LoadImages(Images);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  ((UINT8 *)DxeView().Image)[Extent - 1] = 0x42;
  EXPECT_EQ(ReadTokenValue(DxeZero, 8), 0x42u);
}

// An empty buffer may lie at the very end of the extent; a fixed-width read of it reads
// nothing there, on the Get members' short path as on the general read.
TEST(TokenReadAtTheEnd, FixedWidthReadOfAnEmptyBufferAtTheEndReadsNothing) {
  BuiltImages Images = Build(std::string(Spaces) + R"(
[[tokens]]
name = "Empty"
space = "gA"
image = "dxe"
type = "pointer"
max_size = 4
)");
  // The buffer emptied to MaxSize 0, and moved to the end of the extent.
  size_t Pair = HeaderField(Images.Dxe, OFFSET_OF(PCD_DB_IMAGE, SizePairTableOffset));
  Put32(Images.Dxe, Pair, 0);
  uint32_t Extent = Get32(Images.Dxe, 0x14) + Get32(Images.Dxe, 0x24);
  size_t Word = WordAt(Images.Dxe, 0);
  Put32(Images.Dxe, Word, (Get32(Images.Dxe, Word) & ~TOKEN_OFFSET_MASK) | Extent);
  emulated::LoadImages(Images);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  for (UINTN Width : {1, 2, 4, 8}) {
    EXPECT_EQ(ReadTokenValue(1, Width), 0u);
    EXPECT_EQ(ReadDataTokenValue(1, Width), 0u);
  }
  EXPECT_EQ(GetTokenSize(1), 0u);
}

TEST_F(TokenRead, AFailedVariableReadKeepsNoBuffer) {
  emulated::SetVariable(u"Setup", VendorV, Bytes(8, 1));
  Current.Core->FailNthAllocation(1);  // the buffer of the next read
  EXPECT_EQ(ReadTokenValue(DxeHii32, 4), 0x0A0B0C0Du);
  VOID *Buffer = (VOID *)1;
  UINTN Size = 1;
  EFI_GUID Vendor = VendorV;
  CHAR16 Missing[] = u"Missing";
  EXPECT_EQ(ReadHiiVariable(&Vendor, Missing, &Buffer, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Current.LiveBlocks(), 5u);
}

}  // namespace
