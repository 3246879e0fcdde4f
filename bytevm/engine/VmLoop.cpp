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

// An intact guard word, which the loop checks in place of the real one once the stack
// check is disarmed.
static const UINT64 IntactGuard = VM_STACK_GUARD_VALUE;

// What the loop does after the slow path.
#define AFTER_DISARM 0x1U         // the stack fault was raised: disarm the check
#define AFTER_STOP 0x2U           // the run ends with EFI_SUCCESS
#define AFTER_NOT_EXECUTED 0x4U   // the run ends with EFI_UNSUPPORTED

// Single step and the stack check, after an instruction that needs either, or that
// stopped the run; nothing after an opcode that was not executed. LowLimit is the armed
// check's limit, 0 once disarmed. A run that goes on leaves with LoopLimit re-armed, or
// tripped again while SS is set.
static UINT32 __attribute__((noinline)) AfterInstruction(EBC_VM_STATE *State, const UINT64 *Guard, UINT64 LowLimit) {
  if ((State->RunControl & RUN_NOT_EXECUTED) != 0) {
    return AFTER_NOT_EXECUTED;
  }
  if ((State->Flags & FLAGS_SINGLE_STEP) != 0) {
    RaiseVmException(EXCEPT_EBC_SINGLE_STEP, SEVERITY_NONE, State);
  }
  UINT32 After = 0;
  BOOLEAN Armed = Guard != &IntactGuard;
  if (Armed && (*Guard != VM_STACK_GUARD_VALUE || State->R[0] <= LowLimit)) {
    RaiseVmException(EXCEPT_EBC_STACK_FAULT, SEVERITY_FATAL, State);
    After = AFTER_DISARM;
  }
  if ((State->RunControl & RUN_STOP) != 0) {
    return After | AFTER_STOP;
  }
  // Re-armed before SS is read, so that a periodic callback that sets SS in between
  // trips it again after this store.
  State->LoopLimit = (After & AFTER_DISARM) != 0 ? 0 : LowLimit;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if ((State->Flags & FLAGS_SINGLE_STEP) != 0) {
    State->LoopLimit = LOOP_LIMIT_TRIPPED;
  }
  return After;
}

EFI_STATUS NoExecutor(EBC_VM_STATE *State, UINT32 Head) {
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
  // and do not change during the run. A disarmed check compares against IntactGuard and
  // a limit of 0; R0 = 0 then takes the slow path, which finds the check disarmed.
  const UINT64 *Guard = (const UINT64 *)State->StackGuardAddress;
  UINT64 LowLimit = State->StackLowLimit;
  if (*Guard != VM_STACK_GUARD_VALUE) {
    Guard = &IntactGuard;
    LowLimit = 0;
  }
  State->FramePointer = State->R[0] + 8;
  State->RunControl = 0;
  State->LoopLimit = LowLimit;
  SetVmFlags(State, State->Flags);

  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    UINT32 Head = VmFetch16(State->Ip);
    ExecutorTable[Head & 0x3F](State, Head);
    // LoopLimit is tripped by RUN_STOP, which an empty entry sets too, and by SS.
    if (__builtin_expect(*Guard != VM_STACK_GUARD_VALUE, 0) || __builtin_expect(State->R[0] <= State->LoopLimit, 0)) {
      UINT32 After = AfterInstruction(State, Guard, LowLimit);
      if ((After & AFTER_DISARM) != 0) {
        Guard = &IntactGuard;
        LowLimit = 0;
      }
      if ((After & (AFTER_STOP | AFTER_NOT_EXECUTED)) != 0) {
        Status = (After & AFTER_NOT_EXECUTED) != 0 ? EFI_UNSUPPORTED : EFI_SUCCESS;
        break;
      }
    }
  }

  RunningVmState = nullptr;
  return Status;
}
