// IR lowering before selection: what the LLVM optimizer leaves that the selector does not
// take is rewritten into IR it does.
#pragma once

#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

namespace ebccc {

// The optimizer forms short vectors even with vectorization off (it sees no target
// that would find them costly); EBC has none, so they become scalar operations again,
// loads, stores and reductions included, and loops are strength-reduced (array indexes
// become pointers stepped each iteration). What the splitting leaves (lane reads of
// rebuilt vectors, lane masks cast to integers) is then rebuilt from the lanes; anything
// else stays, and the selector refuses it.
void LowerVectors(llvm::Module &M);

// Constant expressions other than addresses (a global, plus offsets, cast) become
// instructions before their user, so that one selector serves both. For a phi the
// instruction goes at the end of the incoming block.
void ExpandConstantExpressions(llvm::Function &F);

}  // namespace ebccc
