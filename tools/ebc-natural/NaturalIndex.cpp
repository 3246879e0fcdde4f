#include "tools/ebc-natural/NaturalIndex.h"

namespace ebcnat {
namespace {

uint64_t LowBits(unsigned Count) { return Count >= 64 ? ~0ULL : (1ULL << Count) - 1; }

// Bits 0 to W - 5 hold the units and the constant; the width field and the sign sit above.
unsigned PartBits(unsigned WidthBits) { return WidthBits - 4; }

}  // namespace

std::optional<NaturalIndex> FromSigned(int64_t Units, int64_t Constant) {
  if ((Units < 0 && Constant > 0) || (Units > 0 && Constant < 0)) return std::nullopt;
  bool Negative = Units < 0 || Constant < 0;
  // Negated as unsigned, so that the most negative value has a magnitude too.
  uint64_t U = static_cast<uint64_t>(Units), C = static_cast<uint64_t>(Constant);
  return NaturalIndex{Negative ? 0 - U : U, Negative ? 0 - C : C, Negative};
}

std::optional<NaturalIndex> FromLayouts(uint64_t Offset4, uint64_t Offset8) {
  // Offset8 = C + 8N and Offset4 = C + 4N.
  if (Offset8 < Offset4 || (Offset8 - Offset4) % 4 != 0 || 2 * Offset4 < Offset8) return std::nullopt;
  return NaturalIndex{(Offset8 - Offset4) / 4, 2 * Offset4 - Offset8, false};
}

unsigned SmallestWidthField(uint64_t Units, unsigned WidthBits) {
  unsigned Step = WidthBits / 8;
  unsigned Bits = Units != 0 ? 64 - static_cast<unsigned>(__builtin_clzll(Units)) : 0;
  return (Bits + Step - 1) / Step;
}

EncodeFault Encode(const NaturalIndex &Index, unsigned WidthBits, uint64_t &Raw) {
  unsigned WidthField = SmallestWidthField(Index.Units, WidthBits);
  unsigned NaturalBits = WidthField * (WidthBits / 8);
  if (NaturalBits > PartBits(WidthBits)) return EncodeFault::Units;
  if ((Index.Constant & ~LowBits(PartBits(WidthBits) - NaturalBits)) != 0) return EncodeFault::Constant;
  Raw = Compose(Index.Negative, WidthField, Index.Units, Index.Constant, WidthBits);
  return EncodeFault::None;
}

bool Fits(const NaturalIndex &Index, unsigned WidthBits) {
  uint64_t Raw;
  return Encode(Index, WidthBits, Raw) == EncodeFault::None;
}

unsigned SmallestWidth(const NaturalIndex &Index) {
  for (unsigned WidthBits : {16u, 32u, 64u}) {
    if (Fits(Index, WidthBits)) return WidthBits;
  }
  return 0;
}

uint64_t Compose(bool Negative, unsigned WidthField, uint64_t Units, uint64_t Constant, unsigned WidthBits) {
  unsigned NaturalBits = WidthField * WidthBits / 8;
  uint64_t Raw = static_cast<uint64_t>(WidthField & 7) << PartBits(WidthBits);
  Raw |= Units | (NaturalBits < 64 ? Constant << NaturalBits : 0);
  if (Negative) Raw |= 1ULL << (WidthBits - 1);
  return Raw;
}

FieldParts Split(uint64_t Raw, unsigned WidthBits) {
  FieldParts P;
  P.Negative = ((Raw >> (WidthBits - 1)) & 1) != 0;
  P.WidthField = static_cast<unsigned>((Raw >> PartBits(WidthBits)) & 7);
  P.NaturalBits = P.WidthField * (WidthBits / 8);
  P.Units = Raw & LowBits(P.NaturalBits);
  P.UnitsTakeInWidthBits = P.NaturalBits > PartBits(WidthBits);
  if (!P.UnitsTakeInWidthBits) P.Constant = (Raw >> P.NaturalBits) & LowBits(PartBits(WidthBits) - P.NaturalBits);
  return P;
}

int64_t ByteOffset(const NaturalIndex &Index, unsigned NaturalUnit) {
  uint64_t Magnitude = Index.Constant + Index.Units * NaturalUnit;
  return static_cast<int64_t>(Index.Negative ? 0 - Magnitude : Magnitude);
}

int64_t Decode(uint64_t Raw, unsigned WidthBits, unsigned NaturalUnit) {
  uint64_t Value = static_cast<uint64_t>(ByteOffset(Split(Raw, WidthBits).Index(), NaturalUnit));
  // The sum and its negation wrap at the field's width, not at 64 bits.
  uint64_t SignBit = 1ULL << (WidthBits - 1);
  Value &= LowBits(WidthBits);
  return static_cast<int64_t>((Value ^ SignBit) - SignBit);
}

std::string Text(const NaturalIndex &Index) {
  const char *Sign = Index.Negative ? "-" : "+";
  return std::string("(") + Sign + std::to_string(Index.Units) + "," + Sign + std::to_string(Index.Constant) + ")";
}

}  // namespace ebcnat
