// A peephole pass over one function's instructions: a frame slot that a register is
// known to hold is not loaded again.
#pragma once

#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Within straight-line code (facts are dropped at every label, call and change of
// R0), a load of an 8-byte value slot whose value a register already holds becomes a
// register move, or disappears when it is the same register; a store of a register
// into the slot whose value it holds disappears. Value slots are reached
// only as @R0(+0,+offset) with 8-byte moves; nothing else writes them.
void ForwardSlots(std::vector<MInst> &Code);

// After forwarding: removes the stores to value slots at or above FirstValueSlot that
// no instruction of the function reads any more. Slots below it (the outgoing
// arguments, which callees read) are kept.
void RemoveDeadSlotStores(std::vector<MInst> &Code, int64_t FirstValueSlot);

}  // namespace ebccc
