// Functions with variable-length arrays or alloca: R0 stays the frame's base through the
// function's code, so that every frame slot keeps its R0 offset, and the dynamic area
// lies right below the frame, its size in a frame slot (the value stacksave returns and
// stackrestore sets). Each allocation lowers R0 over the area and back, so that the VM's
// stack check sees it; each call lowers R0 below the area for the call's time, with the
// outgoing arguments copied to the new R0 (where a callee and the VM's native-call copy
// take them) and the distance in the word above them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Code is a function's instructions after the saves of R4-R6, with outgoing argument
// slots below OutgoingBytes and the dynamic area's size at the slot DynamicSlot: every
// call gets R0 below the area, its arguments copied there.
void CallBelowDynamicArea(std::vector<MInst> &Code, int64_t OutgoingBytes, int64_t DynamicSlot);

}  // namespace ebccc
