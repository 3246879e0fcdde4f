// Stand-ins for the native transitions and thunk creation until the driver services
// are built. A CALLEX returns EFI_UNSUPPORTED in R7; no thunk can be made.
#include "bytevm/driver/Thunks.h"
#include "bytevm/driver/Transitions.h"

VOID CallOutFromVm(EBC_VM_STATE *State, UINT64 Target, UINT64 ArgStart, UINT64 CallerFramePointer,
                   UINT32 InstructionSize) {
  State->R[7] = EFI_UNSUPPORTED;
  State->Ip += InstructionSize;
}

EFI_STATUS BuildThunk(EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk, UINT32 Flags) {
  return EFI_UNSUPPORTED;
}
