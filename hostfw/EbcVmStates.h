// The EBC executions in progress, found from outside the interpreter: each lives in the
// native stack frame of the VM entry routine that runs it, as an EBC_VM_STATE record
// whose stack fields follow the VM stack's fixed layout (StackLowLimit = StackBase +
// 4096, the guard word in the stack's last eight bytes). A scan of the native stack for
// such records finds the execution a fault, a service call or a VM exception came from,
// and the record's FramePointer starts its EBC call stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytevm/engine/VmState.h"

namespace hostfw {

// The innermost record on the native stack from Sp (lowest address) up to the stack's
// top, searching at most Bytes bytes; false when there is none. Reads raw stack words and
// allocates nothing, so that a signal handler may call it.
bool FindVmState(uintptr_t Sp, size_t Bytes, EBC_VM_STATE &Out);

// The highest address of the main thread's stack (0 when unknown), found once.
uintptr_t MainStackTop();

// The return addresses of the EBC call stack of State, innermost first, up to Most; the
// count. Each frame's saved frame pointer lies above the last; ReachedEntry tells whether
// the chain ended at the entry frame (the slot above ReturnSlotAddress, holding 0).
size_t EbcReturnAddresses(const EBC_VM_STATE &State, uint64_t *Out, size_t Most, bool &ReachedEntry);

}  // namespace hostfw
