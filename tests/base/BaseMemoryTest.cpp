/*
 * Exercises the fill, copy, compare and unaligned access helpers on small buffers. The fill and
 * copy tests sweep lengths and alignments and surround the target with canary bytes, so a write
 * that is short, long or shifted shows. Overlapping copies are compared with std::memmove.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/BaseLib.h"

namespace {

constexpr UINT8 Canary = 0xC5;

// Every length from 0 to 80 at every destination misalignment: the bytes written are
// exactly the requested ones and the canaries around them stay.
TEST(BaseMemory, SetMemAndZeroMemWriteExactlyTheirRange) {
  for (size_t Misalign = 0; Misalign < 8; Misalign++) {
    for (size_t Length = 0; Length <= 80; Length++) {
      // The 32 spare bytes give at least 8 canaries before the target and, at misalignment 7,
      // still 17 behind it, so reading Target[Length] stays inside the buffer.
      std::vector<UINT8> Buffer(Length + 32, Canary);
      UINT8 *Target = Buffer.data() + 8 + Misalign;
      EXPECT_EQ(SetMem(Target, Length, 0x5A), Target);
      for (size_t I = 0; I < Buffer.size(); I++) {
        bool Inside = I >= 8 + Misalign && I < 8 + Misalign + Length;
        ASSERT_EQ(Buffer[I], Inside ? 0x5A : Canary) << "length " << Length << " offset " << I;
      }
      // Zeroing runs over the 0x5A fill, so a byte it skips is still nonzero.
      ZeroMem(Target, Length);
      for (size_t I = 0; I < Length; I++) {
        ASSERT_EQ(Target[I], 0);
      }
      ASSERT_EQ(Target[Length], Canary);
    }
  }
}

TEST(BaseMemory, CopyMemCopiesEveryLengthAndAlignment) {
  for (size_t SourceMisalign = 0; SourceMisalign < 8; SourceMisalign++) {
    for (size_t Length = 0; Length <= 80; Length++) {
      std::vector<UINT8> Source(Length + 16);
      for (size_t I = 0; I < Source.size(); I++) {
        // 7 is odd, so the pattern repeats only after 256 bytes; within these 96 at most, a copy
        // taken from a wrong offset cannot match by chance.
        Source[I] = (UINT8)(I * 7 + 1);
      }
      std::vector<UINT8> Destination(Length + 16, Canary);
      // The destination stays at offset 3 while the source moves through eight offsets, so the two
      // meet at each relative alignment modulo 8.
      UINT8 *To = Destination.data() + 3;
      EXPECT_EQ(CopyMem(To, Source.data() + SourceMisalign, Length), To);
      ASSERT_EQ(std::memcmp(To, Source.data() + SourceMisalign, Length), 0);
      ASSERT_EQ(Destination[2], Canary);
      ASSERT_EQ(To[Length], Canary);
    }
  }
}

// Overlapping copies in both directions give the bytes a non-overlapping copy would.
TEST(BaseMemory, CopyMemIsOverlapSafe) {
  struct Case {
    size_t To;
    size_t From;
    size_t Length;
  };
  // A target below its source needs a front-to-back copy and a target above it a back-to-front
  // one. With {1, 0, 15}, copying upward byte by byte would spread byte 0 over the whole range.
  // The furthest byte touched is 31, inside the 40.
  const Case Cases[] = {{0, 1, 15}, {1, 0, 15}, {0, 8, 24}, {8, 0, 24}, {5, 5, 10}, {0, 31, 1}, {31, 0, 1}};
  for (const Case &C : Cases) {
    std::vector<UINT8> Buffer(40);
    for (size_t I = 0; I < Buffer.size(); I++) {
      Buffer[I] = (UINT8)I;
    }
    std::vector<UINT8> Expected = Buffer;
    std::memmove(Expected.data() + C.To, Expected.data() + C.From, C.Length);
    CopyMem(Buffer.data() + C.To, Buffer.data() + C.From, C.Length);
    EXPECT_EQ(Buffer, Expected) << "to " << C.To << " from " << C.From << " length " << C.Length;
  }
}

TEST(BaseMemory, CompareMemOrdersByFirstDifferingByteUnsigned) {
  const UINT8 A[] = {1, 2, 3, 0x80};
  const UINT8 B[] = {1, 2, 3, 0x7F};
  EXPECT_EQ(CompareMem(A, A, sizeof(A)), 0);
  EXPECT_GT(CompareMem(A, B, sizeof(A)), 0);
  EXPECT_LT(CompareMem(B, A, sizeof(A)), 0);
  // The arrays differ only in their fourth byte, so a length of 3 must report equality.
  EXPECT_EQ(CompareMem(A, B, 3), 0);
  EXPECT_EQ(CompareMem(A, B, 0), 0);
}

TEST(BaseMemory, CompareGuidComparesAllSixteenBytes) {
  const EFI_GUID Left = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  for (size_t Byte = 0; Byte < sizeof(EFI_GUID); Byte++) {
    // One flipped bit in a single byte must be enough, whichever field that byte belongs to.
    EFI_GUID Right = Left;
    ((UINT8 *)&Right)[Byte] ^= 0x01;
    EXPECT_FALSE(CompareGuid(&Left, &Right)) << "byte " << Byte;
  }
  EFI_GUID Same = Left;
  EXPECT_TRUE(CompareGuid(&Left, &Same));
  // Any alignment: a GUID inside a packed record.
  UINT8 Packed[17];
  std::memcpy(Packed + 1, &Left, sizeof(Left));
  EXPECT_TRUE(CompareGuid((const EFI_GUID *)(Packed + 1), &Left));
}

TEST(BaseMemory, UnalignedAccessAtEveryOffset) {
  for (size_t Offset = 0; Offset < 8; Offset++) {
    UINT8 Buffer[24] = {};
    WriteUnaligned16(Buffer + Offset, 0xA1B2);
    EXPECT_EQ(Buffer[Offset], 0xB2);
    EXPECT_EQ(Buffer[Offset + 1], 0xA1);
    EXPECT_EQ(ReadUnaligned16(Buffer + Offset), 0xA1B2);
    WriteUnaligned32(Buffer + Offset, 0x11223344);
    EXPECT_EQ(Buffer[Offset], 0x44);
    EXPECT_EQ(ReadUnaligned32(Buffer + Offset), 0x11223344u);
    WriteUnaligned64(Buffer + Offset, 0x0102030405060708ULL);
    EXPECT_EQ(Buffer[Offset], 0x08);
    EXPECT_EQ(Buffer[Offset + 7], 0x01);
    // The byte behind the 8-byte write is still zero, as the narrower writes before it started at
    // the same offset.
    EXPECT_EQ(Buffer[Offset + 8], 0x00);
    EXPECT_EQ(ReadUnaligned64(Buffer + Offset), 0x0102030405060708ULL);
  }
}

}  // namespace
