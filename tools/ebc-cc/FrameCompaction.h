// Frame compaction, once registers are allocated and copies folded.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// The helper that returns in R7 its caller's R0: a function with locals addresses them
// from that value, so that its every use of R0 stays a value slot move (which liveness
// and the allocator follow) and its locals keep their place below the packed slots.
const char *const kFrameBase = "__EbcFrameBase";

// The value slots still used are packed, in the order of their offsets, above the
// outgoing argument slots the calls write, and a function with nothing left in memory
// sets up no frame; references to the incoming arguments move with the frame's top.
// Functions that break or take an address within the frame keep theirs; those that
// address their locals from kFrameBase's result keep everything below FirstValueSlot (the
// locals among it). Returns the frame's size.
int64_t CompactFrame(std::vector<MInst> &Code, int64_t FirstValueSlot, int64_t FrameSize);

}  // namespace ebccc
