#include "bytevm/driver/ExceptionDispatch.h"
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmMemoryAccess.h"

EFI_STATUS RaiseVmException(EFI_EXCEPTION_TYPE ExceptionType, UINT32 Severity, EBC_VM_STATE *State) {
  if ((Severity & SEVERITY_FATAL) != 0) {
    State->RunControl |= RUN_STOP;
  }
  DispatchException(ExceptionType, State);
  return EFI_SUCCESS;
}

// The one fetch and dispatch point of the VM. After each instruction: the single-step
// exception while SS is set, then the stack check, if the guard word was intact when the
// run began.
EFI_STATUS RunVmLoop(EBC_VM_STATE *State) {
  RunningVmState = State;
  // The guard address comes from the entry routine, not from EBC code.
  const UINT64 *Guard = (const UINT64 *)State->StackGuardAddress;
  BOOLEAN StackCheckArmed = *Guard == VM_STACK_GUARD_VALUE;
  State->FramePointer = State->R[0] + 8;
  State->RunControl = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  while ((State->RunControl & RUN_STOP) == 0) {
    UINT16 Head = VmFetch16(State->Ip);
    EBC_EXECUTOR Executor = ExecutorTable[Head & 0x3F];
    if (Executor == nullptr) {
      RaiseVmException(EXCEPT_EBC_INVALID_OPCODE, SEVERITY_FATAL, State);
      Status = EFI_UNSUPPORTED;
      break;
    }
    Executor(State, (UINT8)Head, (UINT8)(Head >> 8));
    if ((State->Flags & FLAGS_SINGLE_STEP) != 0) {
      RaiseVmException(EXCEPT_EBC_SINGLE_STEP, SEVERITY_NONE, State);
    }
    if (StackCheckArmed && (*Guard != VM_STACK_GUARD_VALUE || State->R[0] <= State->StackLowLimit)) {
      RaiseVmException(EXCEPT_EBC_STACK_FAULT, SEVERITY_FATAL, State);
      StackCheckArmed = FALSE;
    }
  }

  RunningVmState = nullptr;
  return Status;
}
