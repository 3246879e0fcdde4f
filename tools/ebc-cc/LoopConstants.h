// Loop constants loaded once: before copy folding, so that the folds read the register
// that holds a constant in place of the copy.
#pragma once

#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Constants a loop without calls loads are loaded once before the loop:
// - with NewRegisters, 64-bit MOVIs go into registers the function does not use, which
//   the loop copies (functions that take an address within the frame are left as they
//   are);
// - a register whose every write in the loop loads one constant (a 64-bit MOVI or a
//   label's address), and whose value on entry the loop does not read, is loaded once
//   (a commutative operation into such a register first computes into its other operand
//   where that one dies, the reads following it);
// - a MOVI read only by the data operation after it becomes that operation's immediate,
//   added to a register the loop holds a constant in.
// - without NewRegisters (once the folds are done), a counter stepped down to zero
//   beside a pointer stepped by a constant gives way to the pointer's end, which the
//   counter's register holds from before the loop, when every entry starts the count at
//   one constant and nothing reads the counter after the loop.
// Every way into the loop must pass its first label; jumps from outside it to that label
// enter before the loads. Functions that break are left as they are.
void HoistLoopConstants(std::vector<MInst> &Code, bool NewRegisters = true);

}  // namespace ebccc
