// CALLEX: a call out of the VM, either into another EBC function through its thunk or into
// native code.
#include "base/BaseLib.h"
#include "bytevm/driver/Transitions.h"
#include "bytevm/engine/VmMemory.h"

// TRUE when the 33 bytes at Target are a thunk: the pattern outside its two placeholder
// fields (bytes 12 to 19 and 22 to 29). Which stub it jumps to, or who built it, does not
// matter. The first word already tells native code apart.
static BOOLEAN IsThunk(UINT64 Target) {
  const UINT8 *Code = (const UINT8 *)Target;
  return ReadUnaligned64(Code) == ReadUnaligned64(ThunkPattern) &&
         ReadUnaligned32(Code + 8) == ReadUnaligned32(ThunkPattern + 8) &&
         ReadUnaligned16(Code + 20) == ReadUnaligned16(ThunkPattern + 20) &&
         ReadUnaligned16(Code + 30) == ReadUnaligned16(ThunkPattern + 30) && Code[32] == ThunkPattern[32];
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
