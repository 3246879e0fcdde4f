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

// DecodeNaturalIndex(Raw, 16). With w below 7 the magnitude, at most 4095 * 8, needs no
// reduction; w = 7 has no constant bits and 14 natural-unit bits, and wraps modulo 2^16.
inline INT64 DecodeNaturalIndex16(UINT32 Raw) {
  UINT32 NaturalBits = (Raw >> 11) & 0xE;
  BOOLEAN Negative = (Raw & 0x8000) != 0;
  if (NaturalBits > 12) {
    UINT32 Magnitude = ((Raw & 0x3FFF) * NATURAL_UNIT) & 0xFFFF;
    return (INT16)(Negative ? 0 - Magnitude : Magnitude);
  }
  UINT32 Low = Raw & 0xFFF;
  UINT32 Constant = Low >> NaturalBits;
  INT64 Magnitude = (INT64)(Constant + (Low - (Constant << NaturalBits)) * NATURAL_UNIT);
  return Negative ? -Magnitude : Magnitude;
}
