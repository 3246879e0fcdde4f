/*
 * Expresses type sizes and field offsets as natural units plus constant bytes. Each query lays the
 * type out twice, with 4-byte and with 8-byte pointers, and merges the two results into one index,
 * or falls back to the data layout's own byte count.
 */
#include "tools/ebc-cc/NaturalLayout.h"

#include <optional>

#include "llvm/Support/MathExtras.h"
#include "tools/ebc-natural/NaturalIndex.h"

namespace ebccc {

// Recurses through arrays and structs, so a pointer at any depth takes PointerBytes. A struct of a
// pointer and an i32 takes 8 bytes with 4; with 8 it reaches 12 and is padded to 16.
NaturalLayout::SizeAlign NaturalLayout::Layout(llvm::Type *T, unsigned PointerBytes) const {
  if (T->isPointerTy()) return {PointerBytes, PointerBytes};
  if (auto *Array = llvm::dyn_cast<llvm::ArrayType>(T)) {
    SizeAlign Element = Layout(Array->getElementType(), PointerBytes);
    return {Element.Size * Array->getNumElements(), Element.Align};
  }
  if (auto *Struct = llvm::dyn_cast<llvm::StructType>(T)) {
    uint64_t Size = 0, Align = 1;
    for (llvm::Type *Member : Struct->elements()) {
      SizeAlign M = Layout(Member, PointerBytes);
      if (!Struct->isPacked()) {
        Size = llvm::alignTo(Size, M.Align);
        Align = std::max(Align, M.Align);
      }
      Size += M.Size;
    }
    // A packed struct keeps Align at 1, so this adds no tail padding.
    return {llvm::alignTo(Size, Align), Align};
  }
  return {DL.getTypeAllocSize(T).getFixedSize(), DL.getABITypeAlign(T).value()};
}

uint64_t NaturalLayout::Offset(llvm::StructType *T, unsigned Field, unsigned PointerBytes) const {
  uint64_t Size = 0;
  for (unsigned I = 0; I <= Field; ++I) {
    SizeAlign M = Layout(T->getElementType(I), PointerBytes);
    if (!T->isPacked()) Size = llvm::alignTo(Size, M.Align);
    // Stops once the field's own alignment is applied, before its size is added.
    if (I == Field) break;
    Size += M.Size;
  }
  return Size;
}

NaturalOffset NaturalLayout::Combine(uint64_t With4, uint64_t With8, uint64_t Actual) const {
  // The two layouts give one index only where the front end laid the type out as the
  // 8-byte layout does and the pair lies on whole natural units.
  std::optional<ebcnat::NaturalIndex> N = With8 == Actual ? ebcnat::FromLayouts(With4, With8) : std::nullopt;
  // Zero units make this a fixed byte count that does not scale with the natural unit.
  if (!N) return {0, static_cast<int64_t>(Actual)};
  return {static_cast<int64_t>(N->Units), static_cast<int64_t>(N->Constant)};
}

NaturalOffset NaturalLayout::SizeOf(llvm::Type *T) const {
  return Combine(Layout(T, 4).Size, Layout(T, 8).Size, DL.getTypeAllocSize(T).getFixedSize());
}

NaturalOffset NaturalLayout::FieldOffset(llvm::StructType *T, unsigned Field) const {
  return Combine(Offset(T, Field, 4), Offset(T, Field, 8), DL.getStructLayout(T)->getElementOffset(Field));
}

}  // namespace ebccc
