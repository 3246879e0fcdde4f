// Natural-index decoding, shared by the executors and by tools that read EBC.
#pragma once

#include "bytevm/engine/VmState.h"

// Decodes a raw natural index of Width bits (16, 32 or 64): sign bit on top, then a
// 3-bit width field w, then constant bytes above n = w * Width / 8 natural-unit bits.
// The magnitude is computed modulo 2^Width and the result sign-extended to 64 bits.
inline INT64 DecodeNaturalIndex(UINT64 Raw, UINT32 Width) {
  UINT64 WidthMask = Width == 64 ? ~0ULL : (1ULL << Width) - 1;
  UINT32 NaturalBits = (UINT32)((Raw >> (Width - 4)) & 7) * (Width / 8);
  UINT32 TopBit = Width - 4;  // constant bits end below the width field
  // For 16-bit fields n reaches 14 and takes in the width bits as natural-unit bits.
  UINT64 Naturals = Raw & ((1ULL << NaturalBits) - 1);
  UINT64 Constant = 0;
  if (NaturalBits < TopBit) {
    Constant = (Raw >> NaturalBits) & ((1ULL << (TopBit - NaturalBits)) - 1);
  }
  UINT64 Magnitude = (Constant + Naturals * NATURAL_UNIT) & WidthMask;
  UINT64 Value = (Raw >> (Width - 1)) & 1 ? (0 - Magnitude) & WidthMask : Magnitude;
  UINT64 SignBit = 1ULL << (Width - 1);
  return (INT64)((Value ^ SignBit) - SignBit);
}

// DecodeNaturalIndex(Raw, 16) in one formula for every w: the natural-unit bits are bits 0
// to n - 1 of the raw value, so that with w = 7 (n = 14) they take in the width bits and
// no constant bits remain, and the result wraps modulo 2^16. With w below 7 the
// magnitude, at most 4095 * 8, is below 2^15, so that the wrap changes nothing.
inline INT64 DecodeNaturalIndex16(UINT32 Raw) {
  // Sign 0 and w 0: the value is its twelve constant bits. Compilers give stack slots and
  // other fixed offsets this form, so it skips the general steps.
  if ((Raw & 0xF000) == 0) {
    return Raw;
  }
  UINT32 NaturalBits = (Raw >> 11) & 0xE;
  UINT32 Constant = (Raw & 0xFFF) >> NaturalBits;
  UINT32 Naturals = Raw & ((1U << NaturalBits) - 1);
  UINT32 Magnitude = Constant + Naturals * NATURAL_UNIT;
  return (INT16)((Raw & 0x8000) != 0 ? 0 - Magnitude : Magnitude);
}

// The sign bit and width field of a raw 16-bit index, and their value for a positive
// index of width 1, the form compilers give structure members of up to three natural
// units.
#define INDEX16_SIGN_AND_WIDTH 0xF000
#define INDEX16_POSITIVE_WIDTH_1 0x1000

// DecodeNaturalIndex16(Raw) for a Raw with sign 0 and w = 1: two natural-unit bits below
// ten constant bits, and a magnitude below 2^15 that needs no wrap.
inline INT64 DecodePositiveIndex16Width1(UINT32 Raw) {
  return (INT64)((Raw & 0xFFF) >> 2) + (INT64)(Raw & 3) * NATURAL_UNIT;
}
