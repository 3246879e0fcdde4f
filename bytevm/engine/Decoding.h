// Natural-index decoding, shared by the executors and by tools that read EBC.
#pragma once

#include "bytevm/engine/VmState.h"

// Decodes a raw natural index of Width bits (16, 32 or 64): sign bit on top, then a
// 3-bit width field w, then constant bytes above n = w * Width / 8 natural-unit bits.
// The magnitude is computed modulo 2^Width and the result sign-extended to 64 bits.
INT64 DecodeNaturalIndex(UINT64 Raw, UINT32 Width);
