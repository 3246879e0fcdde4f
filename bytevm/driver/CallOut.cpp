// CALLEX: a call out of the VM, either into another EBC function through its thunk or into
// native code.
#include "base/BaseLib.h"
#include "bytevm/driver/Transitions.h"
#include "bytevm/engine/VmMemory.h"

// TRUE when the 33 bytes at Target are a thunk: the pattern outside its two placeholder
// fields. Which stub it jumps to, or who built it, does not matter.
static BOOLEAN IsThunk(UINT64 Target) {
  UINT8 Code[sizeof(ThunkPattern)];
  CopyMem(Code, (const VOID *)Target, sizeof(Code));
  WriteUnaligned64(&Code[THUNK_ENTRY_POINT_OFFSET], THUNK_ENTRY_POINT_PLACEHOLDER);
  WriteUnaligned64(&Code[THUNK_STUB_OFFSET], THUNK_STUB_PLACEHOLDER);
  return CompareMem(Code, ThunkPattern, sizeof(Code)) == 0;
}

VOID CallOutFromVm(EBC_VM_STATE *State, UINT64 Target, UINT64 ArgStart, UINT64 CallerFramePointer,
                   UINT32 InstructionSize) {
  if (IsThunk(Target)) {
    // The frame an EBC-to-EBC CALL builds; the callee returns with an ordinary RET.
    State->R[0] -= 8;
    VmWriteNatural(State, State->R[0], CallerFramePointer);
    State->FramePointer = State->R[0];
    State->R[0] -= 8;
    VmWrite64(State, State->R[0], State->Ip + InstructionSize);
    State->Ip = ReadUnaligned64((const VOID *)(Target + THUNK_ENTRY_POINT_OFFSET));
    return;
  }
  // The block runs from R0 up to the caller's frame pointer and is copied to the native
  // stack. A frame pointer below R0 gives an empty block (the bridge still copies the 32
  // bytes of register arguments); a block above the bound keeps only its lowest bytes.
  UINT64 ArgEnd = CallerFramePointer;
  if (ArgEnd < ArgStart) {
    ArgEnd = ArgStart;
  } else if (ArgEnd - ArgStart > MAX_NATIVE_ARGUMENT_BLOCK) {
    ArgEnd = ArgStart + MAX_NATIVE_ARGUMENT_BLOCK;
  }
  State->R[7] = NativeCallBridge(Target, ArgStart, ArgEnd);
  State->Ip += InstructionSize;
}
