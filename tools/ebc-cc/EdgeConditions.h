// Conditions whose outcome is known on the edges into their block, settled before
// selection: each compare the selector need not make, and each 0 or 1 it need not keep,
// is two or three instructions less on the path.
#pragma once

#include "llvm/IR/Function.h"

namespace ebccc {

// A phi of compares of the same kind against the same constant, whose compared values
// another phi of the block already joins on the same edges, becomes that compare of the
// joined value: the compares that fed it then serve their branches alone, made there.
void FoldComparePhis(llvm::Function &F);

// A block that holds only phis and a branch on an equality compare of one of its phis
// with a value X: on an edge whose phi input is a constant and on which X is known (the
// edge lies below a switch case on X, or below the switch's default, which excludes
// every case value), the outcome is known, and the edge goes straight to the branch's
// successor. The block's values get phis where the paths now meet.
void ThreadKnownCompares(llvm::Function &F);

}  // namespace ebccc
