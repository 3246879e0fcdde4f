// The natural-index module: encoding picks the smallest width field, splitting gives the
// parts back, decoding agrees with the byte offset, and the layout and sign conversions
// refuse what no field can hold.
#include "tools/ebc-natural/NaturalIndex.h"

#include <gtest/gtest.h>

namespace {

using ebcnat::EncodeFault;
using ebcnat::NaturalIndex;

struct LayoutCase {
  NaturalIndex Index;
  unsigned Smallest;       // narrowest field that holds it, 0 when none
  unsigned WidthField16;   // the width field in a 16-bit field, where it fits
  EncodeFault Fault16;     // why a 16-bit field does not hold it
  int64_t Bytes4, Bytes8;  // its byte offset with 4- and 8-byte natural units
};

constexpr EncodeFault None = EncodeFault::None, Units = EncodeFault::Units, Constant = EncodeFault::Constant;

const LayoutCase Layouts[] = {
    {{0, 0, false}, 16, 0, None, 0, 0},
    {{0, 0, true}, 16, 0, None, 0, 0},  // -0: the sign bit alone
    {{1, 0, false}, 16, 1, None, 4, 8},
    {{1, 0, true}, 16, 1, None, -4, -8},
    {{0, 16, false}, 16, 0, None, 16, 16},
    {{1, 4, false}, 16, 1, None, 8, 12},
    {{3, 3, true}, 16, 1, None, -15, -27},
    {{5, 24, false}, 16, 2, None, 44, 64},          // EFI_SYSTEM_TABLE.ConOut
    {{37, 24, false}, 16, 3, None, 172, 320},       // EFI_BOOT_SERVICES.LocateProtocol
    {{0, 4095, false}, 16, 0, None, 4095, 4095},    // every bit below the width field constant
    {{4095, 0, false}, 16, 6, None, 16380, 32760},  // every bit below the width field units
    {{1, 0x3FF, false}, 16, 1, None, 0x3FF + 4, 0x3FF + 8},
    {{1, 0x400, false}, 32, 0, Constant, 0x404, 0x408},  // the constant one bit too wide
    {{4096, 0, false}, 32, 0, Units, 16384, 32768},
    {{0, 0xFFFFFFF, false}, 32, 0, Constant, 0xFFFFFFF, 0xFFFFFFF},
    {{0xFFFFFFF, 0, true}, 32, 0, Units, -0x3FFFFFFC, -0x7FFFFFF8},
    {{0, 0x10000000, false}, 64, 0, Constant, 0x10000000, 0x10000000},
    {{0x100, 0x100000, true}, 64, 0, Constant, -0x100400, -0x100800},
    {{(1ULL << 56) - 1, 0, false}, 64, 0, Units, ((1LL << 56) - 1) * 4, ((1LL << 56) - 1) * 8},
    {{0, (1ULL << 60) - 1, false}, 64, 0, Constant, (1LL << 60) - 1, (1LL << 60) - 1},
    {{1ULL << 56, 0, false}, 0, 0, Units, 1LL << 58, 1LL << 59},
    {{0, 1ULL << 60, false}, 0, 0, Constant, 1LL << 60, 1LL << 60},
};

TEST(NaturalIndex, EncodesInTheSmallestWidthFieldAndSplitsBack) {
  for (const LayoutCase &C : Layouts) {
    SCOPED_TRACE(ebcnat::Text(C.Index));
    EXPECT_EQ(ebcnat::SmallestWidth(C.Index), C.Smallest);
    EXPECT_EQ(ebcnat::ByteOffset(C.Index, 4), C.Bytes4);
    EXPECT_EQ(ebcnat::ByteOffset(C.Index, 8), C.Bytes8);
    for (unsigned Bits : {16u, 32u, 64u}) {
      SCOPED_TRACE(testing::Message() << Bits << " bits");
      uint64_t Raw = 0;
      EncodeFault Fault = ebcnat::Encode(C.Index, Bits, Raw);
      bool Holds = C.Smallest != 0 && Bits >= C.Smallest;
      EXPECT_EQ(ebcnat::Fits(C.Index, Bits), Holds);
      if (!Holds) {
        EXPECT_NE(Fault, None);
        if (Bits == 16) EXPECT_EQ(Fault, C.Fault16);
        continue;
      }
      ASSERT_EQ(Fault, None);
      if (Bits < 64) EXPECT_EQ(Raw >> Bits, 0u) << "nothing above the field";
      ebcnat::FieldParts P = ebcnat::Split(Raw, Bits);
      EXPECT_EQ(P.Units, C.Index.Units);
      EXPECT_EQ(P.Constant, C.Index.Constant);
      EXPECT_EQ(P.Negative, C.Index.Negative);
      EXPECT_FALSE(P.UnitsTakeInWidthBits);
      EXPECT_EQ(P.WidthField, ebcnat::SmallestWidthField(C.Index.Units, Bits));
      if (Bits == 16) EXPECT_EQ(P.WidthField, C.WidthField16);
      EXPECT_EQ(P.NaturalBits, P.WidthField * Bits / 8);
      EXPECT_EQ(ebcnat::Compose(P.Negative, P.WidthField, P.Units, P.Constant, Bits), Raw);
      EXPECT_EQ(ebcnat::Decode(Raw, Bits), C.Bytes8);
      EXPECT_EQ(ebcnat::Decode(Raw, Bits, 4), C.Bytes4);
    }
  }
}

TEST(NaturalIndex, DecodesTheEdgeCasesOfEveryWidth) {
  struct RawCase {
    uint64_t Raw;
    unsigned Bits;
    int64_t Decoded;
  };
  const RawCase Cases[] = {
      {0x1001, 16, 8},
      {0x9001, 16, -8},
      {0x0010, 16, 16},
      {0x2041, 16, 12},
      {0x8000, 16, 0},
      {0x6FFF, 16, 32760},
      {0x7FFF, 16, -8},
      {0xFFFF, 16, 8},
      {0x10000001, 32, 8},
      {0x90000001, 32, -8},
      {0x0FFFFFFF, 32, 0xFFFFFFF},
      {0x7FFFFFFF, 32, 0xFFFFFFF * 8},
      {0xFFFFFFFF, 32, -0x7FFFFFF8},
      {0x1000000000000001, 64, 8},
      {0x8000000000000000, 64, 0},
      {0x7FFFFFFFFFFFFFFF, 64, 0xF + 0xFFFFFFFFFFFFFFLL * 8},
      {0xFFFFFFFFFFFFFFFF, 64, -(0xF + 0xFFFFFFFFFFFFFFLL * 8)},
  };
  for (const RawCase &C : Cases) {
    EXPECT_EQ(ebcnat::Decode(C.Raw, C.Bits), C.Decoded)
        << std::hex << "raw 0x" << C.Raw << " in " << std::dec << C.Bits;
  }
}

// A 16-bit field with w = 7 declares 14 natural-unit bits: the VM takes the two width
// bits below the top one as units, so that the field reads 0x3FFF units and no constant.
TEST(NaturalIndex, SixteenBitUnitsTakeInTheWidthBitsWhenTheWidthFieldIsSeven) {
  ebcnat::FieldParts P = ebcnat::Split(0x7FFF, 16);
  EXPECT_TRUE(P.UnitsTakeInWidthBits);
  EXPECT_EQ(P.WidthField, 7u);
  EXPECT_EQ(P.NaturalBits, 14u);
  EXPECT_EQ(P.Units, 0x3FFFu);
  EXPECT_EQ(P.Constant, 0u);
  EXPECT_FALSE(ebcnat::Split(0x6FFF, 16).UnitsTakeInWidthBits);
  EXPECT_FALSE(ebcnat::Split(0x7FFFFFFF, 32).UnitsTakeInWidthBits);  // n = 28 fills the bits exactly
}

// Every 16-bit field, whatever its parts, is built again from them bit for bit.
TEST(NaturalIndex, SplitLosesNoBitOfAnySixteenBitField) {
  for (uint64_t Raw = 0; Raw <= 0xFFFF; Raw++) {
    ebcnat::FieldParts P = ebcnat::Split(Raw, 16);
    ASSERT_EQ(ebcnat::Compose(P.Negative, P.WidthField, P.Units, P.Constant, 16), Raw) << std::hex << Raw;
  }
}

TEST(NaturalIndex, LayoutsGiveTheIndexThatHoldsForBothUnitSizes) {
  struct Case {
    uint64_t Offset4, Offset8;
    std::optional<NaturalIndex> Expected;
  };
  const Case Cases[] = {
      {0, 0, NaturalIndex{0, 0}},   {4, 8, NaturalIndex{1, 0}},   {44, 64, NaturalIndex{5, 24}},
      {12, 16, NaturalIndex{1, 8}}, {40, 72, NaturalIndex{8, 8}}, {16, 16, NaturalIndex{0, 16}},
      {8, 16, NaturalIndex{2, 0}},  {4, 6, std::nullopt},   // not whole units
      {8, 4, std::nullopt},         {4, 12, std::nullopt},  // fewer bytes with 8-byte units; constant below 0
  };
  for (const Case &C : Cases) {
    std::optional<NaturalIndex> N = ebcnat::FromLayouts(C.Offset4, C.Offset8);
    SCOPED_TRACE(testing::Message() << C.Offset4 << " and " << C.Offset8);
    ASSERT_EQ(N.has_value(), C.Expected.has_value());
    if (!N) continue;
    EXPECT_EQ(N->Units, C.Expected->Units);
    EXPECT_EQ(N->Constant, C.Expected->Constant);
    EXPECT_FALSE(N->Negative);
    EXPECT_EQ(ebcnat::ByteOffset(*N, 4), static_cast<int64_t>(C.Offset4));
    EXPECT_EQ(ebcnat::ByteOffset(*N, 8), static_cast<int64_t>(C.Offset8));
  }
}

TEST(NaturalIndex, SignedPartsOfOneSignOnly) {
  struct Case {
    int64_t Units, Constant;
    std::optional<NaturalIndex> Expected;
  };
  const Case Cases[] = {
      {0, 0, NaturalIndex{0, 0, false}},
      {2, 3, NaturalIndex{2, 3, false}},
      {-2, -3, NaturalIndex{2, 3, true}},
      {0, -8, NaturalIndex{0, 8, true}},
      {-1, 0, NaturalIndex{1, 0, true}},
      {1, -1, std::nullopt},
      {-1, 1, std::nullopt},
      {INT64_MIN, 0, NaturalIndex{1ULL << 63, 0, true}},  // a magnitude even for the most negative value
  };
  for (const Case &C : Cases) {
    std::optional<NaturalIndex> N = ebcnat::FromSigned(C.Units, C.Constant);
    SCOPED_TRACE(testing::Message() << C.Units << ", " << C.Constant);
    ASSERT_EQ(N.has_value(), C.Expected.has_value());
    if (!N) continue;
    EXPECT_EQ(N->Units, C.Expected->Units);
    EXPECT_EQ(N->Constant, C.Expected->Constant);
    EXPECT_EQ(N->Negative, C.Expected->Negative);
  }
}

TEST(NaturalIndex, TextGivesBothPartsTheSign) {
  EXPECT_EQ(ebcnat::Text({1, 24, false}), "(+1,+24)");
  EXPECT_EQ(ebcnat::Text({0, 8, true}), "(-0,-8)");
  EXPECT_EQ(ebcnat::Text({~0ULL, 0, false}), "(+18446744073709551615,+0)");
}

}  // namespace
