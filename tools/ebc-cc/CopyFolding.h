// Copy folding over one function's instructions, after register allocation: the
// register copies the selector's load/op/store pattern leaves fold away.
#pragma once

#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Register copies fold into the instructions that read the copy or compute the copied
// value, and writes of registers nothing reads go (loads from memory other than a
// slot stay). Functions that break or take an address within the frame are left as
// they are.
void FoldCopies(std::vector<MInst> &Code);

}  // namespace ebccc
