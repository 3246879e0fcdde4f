// The VM entry routines behind the two thunk stubs: each builds the entry frame on a
// leased VM stack, runs the loop and returns R7.
#include "base/BaseLib.h"
#include "bytevm/driver/Transitions.h"
#include "bytevm/driver/VmStackPool.h"

// Leases a stack to Owner and prepares State for the execution of EntryPoint: the guard
// word at the top of the stack, the Count values of Pushed in order (the last ends
// lowest), the saved-frame slot (0) and the return marker, where R0 points.
static EFI_STATUS EnterVm(EBC_VM_STATE *State, UINT64 EntryPoint, EFI_HANDLE ImageHandle, VOID *Owner,
                          const UINT64 *Pushed, UINTN Count, UINTN *Index) {
  UINT8 *Base;
  EFI_STATUS Status = AcquireVmStack(Owner, &Base, Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Top = ((UINT64)Base + VM_STACK_SIZE - 8) & ~7ULL;
  *(UINT64 *)Top = VM_STACK_GUARD_VALUE;
  UINT64 Sp = Top;
  for (UINTN Slot = 0; Slot < Count; Slot++) {
    Sp -= 8;
    *(UINT64 *)Sp = Pushed[Slot];
  }
  Sp -= 8;
  *(UINT64 *)Sp = 0;
  Sp -= 8;
  *(UINT64 *)Sp = VM_RETURN_MARKER;
  // Every field is written here or by RunVmLoop (FramePointer, RunControl, LoopLimit)
  // before anything reads it, the registers but R0 and Flags as zero: no zeroing of the
  // whole record first, which would cost as much again on every crossing.
  static_assert(sizeof(EBC_VM_STATE) == 144, "a new field must be set here or by RunVmLoop");
  State->R[0] = Sp;
  for (UINTN Register = 1; Register < 8; Register++) {
    State->R[Register] = 0;
  }
  State->Flags = 0;
  State->Ip = EntryPoint;
  State->ReturnSlotAddress = Sp;
  State->StackGuardAddress = Top;
  State->ImageHandle = ImageHandle;
  State->StackBase = (UINT64)Base;
  State->StackLowLimit = (UINT64)Base + VM_STACK_RESERVE;
  return EFI_SUCCESS;
}

// Runs a prepared execution to its end and gives its stack back.
static UINT64 RunAndRelease(EBC_VM_STATE *State, UINTN Index) {
  RunVmLoop(State);
  ReleaseVmStack(Index);
  return State->R[7];
}

extern "C" UINT64 EFIAPI RunEbcFunction(UINT64 EntryPoint, UINT64 Arg1, UINT64 Arg2, UINT64 Arg3, UINT64 Arg4,
                                        UINT64 Arg5, UINT64 Arg6, UINT64 Arg7, UINT64 Arg8, UINT64 Arg9, UINT64 Arg10,
                                        UINT64 Arg11, UINT64 Arg12, UINT64 Arg13, UINT64 Arg14, UINT64 Arg15,
                                        UINT64 Arg16) {
  const UINT64 Pushed[16] = {Arg16, Arg15, Arg14, Arg13, Arg12, Arg11, Arg10, Arg9,
                             Arg8,  Arg7,  Arg6,  Arg5,  Arg4,  Arg3,  Arg2,  Arg1};
  EBC_VM_STATE State;
  UINTN Index;
  EFI_STATUS Status = EnterVm(&State, EntryPoint, NULL, VM_STACK_OWNER_FUNCTION, Pushed, ARRAY_SIZE(Pushed), &Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RunAndRelease(&State, Index);
}

extern "C" UINT64 EFIAPI RunEbcImageEntry(UINT64 EntryPoint, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const UINT64 Pushed[2] = {(UINT64)SystemTable, (UINT64)ImageHandle};
  EBC_VM_STATE State;
  // A null owner would read as a free stack and let a nested entry take it over, so an
  // image entered with a null handle leases like a function entry.
  VOID *Owner = ImageHandle != NULL ? ImageHandle : VM_STACK_OWNER_FUNCTION;
  UINTN Index;
  EFI_STATUS Status = EnterVm(&State, EntryPoint, ImageHandle, Owner, Pushed, ARRAY_SIZE(Pushed), &Index);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return RunAndRelease(&State, Index);
}
