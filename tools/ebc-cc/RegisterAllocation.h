// Register allocation over one function's instructions, after slot forwarding: value
// slots move into registers R1-R7 where their lifetimes allow, slots that stay in memory
// share one slot with the values they are copied from, and register copies the
// selector's load/op/store pattern leaves are folded away.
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

// After allocation and another round of slot forwarding: register copies fold into the
// instructions that read the copy or compute the copied value, and writes of registers
// nothing reads go.
void FoldCopies(std::vector<MInst> &Code);

// After the folds: the value slots still used are packed above the outgoing argument
// slots the calls write, and a function with nothing left in memory sets up no frame; references to the incoming
// arguments move with the frame's top. Functions that break or take an address within the frame keep theirs. Returns
// the frame's size.
int64_t CompactFrame(std::vector<MInst> &Code, int64_t FirstValueSlot, int64_t FrameSize);

// Last: the function keeps R4-R6 for its caller. Those it writes and never holds
// across a call move to scratch registers it leaves unused; the others are stored at
// the top of the frame, which grows by 8 bytes each (references to the incoming
// arguments above it move with it), and reloaded before each return. The frame set up
// by the instruction after the name label is FrameSize bytes (none when 0: then one is
// set up for the saves). Returns false where a
// moved reference no longer fits its instruction's index field.
bool KeepSavedRegisters(std::vector<MInst> &Code, int64_t FrameSize);

}  // namespace ebccc
