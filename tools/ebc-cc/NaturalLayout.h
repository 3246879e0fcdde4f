// Offsets and sizes as natural indexes: a part that scales with the processor's
// pointer size (natural units) and a part that does not (bytes). Computed from the IR's
// types by laying each type out twice, with 4-byte and with 8-byte pointers; where the
// two layouts do not differ by whole natural units (packed structures, sizes the front
// end folded), the 64-bit byte value stands alone.
#pragma once

#include <cstdint>
#include <utility>

#include "llvm/IR/DataLayout.h"
#include "llvm/IR/DerivedTypes.h"
#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

class NaturalLayout {
 public:
  explicit NaturalLayout(const llvm::DataLayout &Layout) : DL(Layout) {}
  // The allocation size of T (the stride of an array of T).
  NaturalOffset SizeOf(llvm::Type *T) const;
  NaturalOffset FieldOffset(llvm::StructType *T, unsigned Field) const;

 private:
  struct SizeAlign {
    uint64_t Size;
    uint64_t Align;
  };
  SizeAlign Layout(llvm::Type *T, unsigned PointerBytes) const;
  uint64_t Offset(llvm::StructType *T, unsigned Field, unsigned PointerBytes) const;
  NaturalOffset Combine(uint64_t With4, uint64_t With8, uint64_t Actual) const;

  const llvm::DataLayout &DL;
};

}  // namespace ebccc
