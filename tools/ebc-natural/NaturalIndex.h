// Natural indexes for host code: the one place where the tools build, check, take apart
// and print the index fields of EBC instructions. A field of W bits (16, 32 or 64) holds,
// from the top: the sign bit, a 3-bit width field w, then n = w * W / 8 natural-unit bits
// at the bottom and constant bytes between them. Its value is the constant plus the units
// times the natural unit, negated when the sign bit is set. The engine decodes fields with
// its own code (bytevm/engine/Decoding.h); tests hold the two to the same results.
//
//   ebcnat::NaturalIndex Member{1, 24};        // one pointer plus 24 bytes
//   ebcnat::SmallestWidth(Member)              // 16
//   uint64_t Raw;
//   ebcnat::Encode(Member, 16, Raw);           // Raw = 0x1061
//   ebcnat::Decode(Raw, 16)                    // 32 with 8-byte natural units
//   ebcnat::Text(ebcnat::Split(Raw, 16).Index())  // "(+1,+24)"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ebcnat {

// The VM's natural unit on x86-64: the size of a pointer.
constexpr unsigned kNaturalUnit = 8;

// Units natural units plus Constant bytes, both negated when Negative.
struct NaturalIndex {
  uint64_t Units = 0;
  uint64_t Constant = 0;
  bool Negative = false;
};

// Whether an index field may be WidthBits wide: 16, 32 or 64.
constexpr bool ValidWidth(unsigned WidthBits) { return WidthBits == 16 || WidthBits == 32 || WidthBits == 64; }

// The index of signed parts, as sums of offsets carry them; nullopt when one part is
// below zero and the other above, which no field can hold.
std::optional<NaturalIndex> FromSigned(int64_t Units, int64_t Constant);

// The one index that is Offset4 bytes where the natural unit is 4 bytes and Offset8 where
// it is 8: Units = (Offset8 - Offset4) / 4 and Constant = 2 * Offset4 - Offset8. nullopt
// when the difference is no whole number of units or either part would be below zero.
std::optional<NaturalIndex> FromLayouts(uint64_t Offset4, uint64_t Offset8);

// The smallest width field w whose w * WidthBits / 8 natural-unit bits hold Units. It may
// leave no room below the width field (w above 7, or above 6 in a 16-bit field).
unsigned SmallestWidthField(uint64_t Units, unsigned WidthBits);

enum class EncodeFault {
  None,
  Units,     // the units need more bits than lie below the width field
  Constant,  // the constant does not fit in the bits the units leave
};

// The raw field of WidthBits (16, 32 or 64) for Index, with the smallest width field that
// holds the units: that leaves the most room for the constant. Raw is set only with
// EncodeFault::None.
EncodeFault Encode(const NaturalIndex &Index, unsigned WidthBits, uint64_t &Raw);

// Whether Index fits a field of WidthBits.
bool Fits(const NaturalIndex &Index, unsigned WidthBits);

// The narrowest field that holds Index: 16, 32 or 64 bits, or 0 when none does.
unsigned SmallestWidth(const NaturalIndex &Index);

// A raw field built from its parts exactly as given, even where no encoder would pick
// them (a wider width field, parts that spill into other bits).
uint64_t Compose(bool Negative, unsigned WidthField, uint64_t Units, uint64_t Constant, unsigned WidthBits);

// A raw field taken apart the way the VM reads it.
struct FieldParts {
  bool Negative = false;
  unsigned WidthField = 0;   // w
  unsigned NaturalBits = 0;  // n = w * W / 8
  // Bits 0 to n - 1. When n is above W - 4 (a 16-bit field with w = 7) these take in the
  // width bits, and no constant bits remain.
  uint64_t Units = 0;
  uint64_t Constant = 0;  // bits n to W - 5
  bool UnitsTakeInWidthBits = false;

  NaturalIndex Index() const { return {Units, Constant, Negative}; }
};

// Splits the low WidthBits (16, 32 or 64) of Raw into its parts.
FieldParts Split(uint64_t Raw, unsigned WidthBits);

// The byte offset of Index where the natural unit is NaturalUnit bytes, modulo 2^64.
int64_t ByteOffset(const NaturalIndex &Index, unsigned NaturalUnit = kNaturalUnit);

// The value the VM gives the raw field of WidthBits: the parts combined modulo
// 2^WidthBits, then sign-extended to 64 bits.
int64_t Decode(uint64_t Raw, unsigned WidthBits, unsigned NaturalUnit = kNaturalUnit);

// The assembler's spelling of Index: "(+n,+c)", or "(-n,-c)" when negative.
std::string Text(const NaturalIndex &Index);

}  // namespace ebcnat
