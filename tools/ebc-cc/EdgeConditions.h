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

// A block that holds only phis and a switch on one of them: an edge whose phi input is
// a constant goes straight to that value's case. A small block before it that passes a
// phi of its own on as that input is first copied onto the edges into it on which that
// phi is a constant, so that those edges carry the constant too: a state machine's
// loop goes from each state's code to the next state's without the switch. Neither
// threading runs in functions optimized for size (the phis where moved edges meet the
// others may cost more than the compares).
void ThreadKnownSwitches(llvm::Function &F);

}  // namespace ebccc
