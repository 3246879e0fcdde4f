#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmHost.h"
#include "VmAccess.h"

EFI_STATUS RaiseVmException(EFI_EXCEPTION_TYPE ExceptionType, UINT32 Severity, EBC_VM_STATE *State) {
  if ((Severity & SEVERITY_FATAL) != 0) {
    StopVm(State);
  }
  DispatchException(ExceptionType, State);
  return EFI_SUCCESS;
}

// An intact guard word, which the loop checks in place of the real one when the run
// has no stack check.
static const UINT64 IntactGuard = VM_STACK_GUARD_VALUE;

// The stack check after an instruction finds a fault: the run has the check, and the
// guard word has changed or R0 is at or below the low limit.
static inline BOOLEAN StackCheckFails(const EBC_VM_STATE *State) {
  return (State->RunControl & RUN_STACK_UNCHECKED) == 0 &&
         (*(const UINT64 *)State->StackGuardAddress != VM_STACK_GUARD_VALUE || State->R[0] <= State->StackLowLimit);
}

// The single-step exception while SS is set, then the stack check. A stack fault is
// fatal, so the run ends with the instruction that raised it.
static VOID __attribute__((noinline)) CheckAfterInstruction(EBC_VM_STATE *State) {
  if ((State->Flags & FLAGS_SINGLE_STEP) != 0) {
    RaiseVmException(EXCEPT_EBC_SINGLE_STEP, SEVERITY_NONE, State);
  }
  if (StackCheckFails(State)) {
    State->RunControl |= RUN_STACK_UNCHECKED;
    RaiseVmException(EXCEPT_EBC_STACK_FAULT, SEVERITY_FATAL, State);
  }
}

// After an executed instruction that needs single step or the stack check, or that
// stopped the run: TRUE when the run ends. A run that goes on leaves with LoopLimit
// re-armed, or tripped again while SS is set.
static BOOLEAN __attribute__((noinline)) AfterInstruction(EBC_VM_STATE *State) {
  CheckAfterInstruction(State);
  if ((State->RunControl & RUN_STOP) != 0) {
    return TRUE;
  }
  // Re-armed before SS is read, so that a periodic callback that sets SS in between
  // trips it again after this store.
  State->LoopLimit = (State->RunControl & RUN_STACK_UNCHECKED) != 0 ? 0 : State->StackLowLimit;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if ((State->Flags & FLAGS_SINGLE_STEP) != 0) {
    State->LoopLimit = LOOP_LIMIT_TRIPPED;
  }
  return FALSE;
}

EFI_STATUS EndRunAtOutermostRet(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  // RUN_STOP first: the callbacks of what follows see a run that is ending.
  StopVm(State);
  State->RunControl |= RUN_CHECKED;
  if ((State->Flags & FLAGS_SINGLE_STEP) != 0 || StackCheckFails(State)) {
    CheckAfterInstruction(State);
  }
  return EFI_SUCCESS;
}

EFI_STATUS NoExecutor(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  RaiseVmException(EXCEPT_EBC_INVALID_OPCODE, SEVERITY_FATAL, State);
  State->RunControl |= RUN_NOT_EXECUTED;
  return EFI_UNSUPPORTED;
}

// The one fetch and dispatch point of the VM. After each instruction: the single-step
// exception while SS is set, then the stack check, if the guard word was intact when the
// run began.
EFI_STATUS RunVmLoop(EBC_VM_STATE *State) {
  RunningVmState = State;
  // The guard address and the low limit come from the entry routine, not from EBC code,
  // and do not change during the run. A run without the stack check compares against
  // IntactGuard and a limit of 0; R0 = 0 then takes the slow path, which finds the run
  // unchecked.
  const UINT64 *Guard = (const UINT64 *)State->StackGuardAddress;
  UINT64 LowLimit = State->StackLowLimit;
  UINT32 Control = 0;
  if (*Guard != VM_STACK_GUARD_VALUE) {
    Guard = &IntactGuard;
    LowLimit = 0;
    Control = RUN_STACK_UNCHECKED;
  }
  // Opaque from here on: knowing that Guard may be IntactGuard, the compiler would test
  // which one it is after every instruction before it compares the word.
  __asm__("" : "+r"(Guard));
  State->FramePointer = State->R[0] + 8;
  State->RunControl = Control;
  State->LoopLimit = LowLimit;
  SetVmFlags(State, State->Flags);

  for (;;) {
    UINT64 Ip = State->Ip;
    UINT32 Head = VmFetch16(Ip);
    ExecutorTable[Head & 0x3F](State, Head, Ip);
    // LoopLimit is tripped by RUN_STOP, which an empty entry and the outermost RET set
    // too, and by SS. Neither of those two owes the steps that follow an instruction.
    if (__builtin_expect(*Guard != VM_STACK_GUARD_VALUE, 0) || __builtin_expect(State->R[0] <= State->LoopLimit, 0)) {
      if ((State->RunControl & (RUN_NOT_EXECUTED | RUN_CHECKED)) != 0 || AfterInstruction(State)) {
        break;
      }
    }
  }

  RunningVmState = nullptr;
  return (State->RunControl & RUN_NOT_EXECUTED) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
}
