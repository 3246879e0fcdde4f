// The last pass over a function: it keeps R4-R6 for its caller.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Saved registers the function writes and never holds across a call move to scratch
// registers it leaves unused; the others are stored at the top of the frame, which
// grows by 8 bytes each (references to the incoming arguments above it move with it),
// and reloaded before each return. The frame set up by the instruction after the name
// label is FrameSize bytes (none when 0: then one is set up for the saves). Returns
// false where a moved reference no longer fits its instruction's index field.
bool KeepSavedRegisters(std::vector<MInst> &Code, int64_t FrameSize);

}  // namespace ebccc
