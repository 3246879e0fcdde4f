// Register allocation over one function's instructions, after slot forwarding: value
// slots move into registers R1-R7 where their lifetimes allow, and slots that stay in
// memory share one slot with the values they are copied from.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Code is the function's instructions, its name label first, the frame set up by the
// instruction after it; slots below FirstValueSlot are outgoing arguments and stay in
// memory. Values live across a call take R4-R6 where the callee keeps them (see
// kFirstSaved) and they are worth a save in the prologue.
// Functions that break or take an address within the frame are left as they are.
void AllocateRegisters(std::vector<MInst> &Code, int64_t FirstValueSlot);

}  // namespace ebccc
