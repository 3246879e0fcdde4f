// Loop constants loaded once: before copy folding, so that the folds read the register
// that holds a constant in place of the copy.
#pragma once

#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Constants a loop without calls loads (64-bit MOVI) go into registers the function
// does not use, loaded once before the loop; the loop copies them. Every way into the
// loop must pass its first label; jumps from outside it to that label enter before the
// loads. Functions that break or take an address within the frame are left as they
// are.
void HoistLoopConstants(std::vector<MInst> &Code);

}  // namespace ebccc
