// Loops of functions compiled for size that call through a constant table of functions,
// unrolled so that the calls become direct.
#pragma once

#include "llvm/IR/Module.h"

namespace ebccc {

// In a function compiled for size (-Os, -Oz), an innermost loop of at most 32 iterations
// that calls through a function pointer loaded from a constant global (a walk over a table
// of handlers) is fully unrolled, the loads folded and the now direct calls inlined where
// the size-first inliner would take them, as -O2 does. The function keeps the result only
// when it has fewer IR instructions than before, less what the image saves on the tables
// that then go (their copies in the entry routine) and on the functions only they named
// (their address slots, or the whole function). A table left unused is removed, and with
// it the functions only it named.
void UnrollTableWalks(llvm::Module &M);

}  // namespace ebccc
