// What the execution engine takes from the program that runs it. The engine defines none
// of these and calls them directly, resolved at link time: the driver provides them in
// bytevm.efi and its host library, the fuzzing sandbox provides stand-ins of its own.
#pragma once

#include "bytevm/engine/VmState.h"

// The version that BREAK 1 returns in R7; the host reports the same through
// EFI_EBC_PROTOCOL.GetVersion.
#define EBC_VM_VERSION 0x00010000ULL

// The execution in progress, or null. RunVmLoop sets it at its start and clears it at
// its end; the periodic debug timer reads it.
extern EBC_VM_STATE *volatile RunningVmState;

// Called by RaiseVmException for every exception, ExceptionType 0 to 10, after a fatal
// one has set RUN_STOP. The host may change R0 to R7, Flags (through SetVmFlags) and Ip.
VOID DispatchException(EFI_EXCEPTION_TYPE ExceptionType, EBC_VM_STATE *State);

// Called by CALL for every CALLEX: Target is the native address called, ArgStart R0 at
// the instruction, CallerFramePointer the frame pointer when the instruction began,
// InstructionSize its length (2, 6 or 10). Either continues in the VM for a thunk of an
// EBC function or calls native code with a copy of the argument block; the result is
// in R7 and Ip has moved past the instruction.
VOID CallOutFromVm(EBC_VM_STATE *State, UINT64 Target, UINT64 ArgStart, UINT64 CallerFramePointer,
                   UINT32 InstructionSize);

// Builds a thunk for EbcEntryPoint in boot-services code pool and records it under
// ImageHandle; BREAK 5 passes Flags 0, a function thunk. EFI_INVALID_PARAMETER for an odd
// entry point, EFI_OUT_OF_RESOURCES when no pool is left; when the thunk cannot be
// flushed or recorded, that status, with the block freed and *Thunk null, so that no
// thunk escapes UnloadImage.
EFI_STATUS BuildThunk(EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk, UINT32 Flags);
