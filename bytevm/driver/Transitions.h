// Crossings between native code and the VM: native entry through thunks, the VM stack
// pool and calls out of the VM.
#pragma once

#include "bytevm/engine/VmState.h"

// The 33-byte native code pattern of every thunk; its two placeholders are patched.
extern const UINT8 ThunkPattern[33];

// Called by CALL for every CALLEX: Target is the native address called, ArgStart R0 at
// the instruction, CallerFramePointer the frame pointer when the instruction began,
// InstructionSize its length (2, 6 or 10). Either continues in the VM for a thunk of an
// EBC function or calls native code with a copy of the argument block; the result is
// in R7 and Ip has moved past the instruction.
VOID CallOutFromVm(EBC_VM_STATE *State, UINT64 Target, UINT64 ArgStart, UINT64 CallerFramePointer,
                   UINT32 InstructionSize);
