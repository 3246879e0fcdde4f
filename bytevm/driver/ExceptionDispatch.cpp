#include "bytevm/driver/ExceptionDispatch.h"

EFI_EXCEPTION_CALLBACK ExceptionCallbackTable[MAX_EBC_EXCEPTION + 1];

// The pointer itself is volatile, not the state behind it, because the timer notification reads it
// asynchronously.
EBC_VM_STATE *volatile RunningVmState;

VOID DispatchException(EFI_EXCEPTION_TYPE ExceptionType, EBC_VM_STATE *State) {
  // The type is used as an index without a range check, so callers must pass 0 to 10.
  EFI_EXCEPTION_CALLBACK Callback = ExceptionCallbackTable[ExceptionType];
  if (Callback != nullptr) {
    ExchangeContext(State, Callback, nullptr, ExceptionType);
  }
}

VOID ExchangeContext(EBC_VM_STATE *State, EFI_EXCEPTION_CALLBACK Callback, EFI_PERIODIC_CALLBACK Periodic,
                     EFI_EXCEPTION_TYPE ExceptionType) {
  EFI_SYSTEM_CONTEXT_EBC Context;
  Context.R0 = State->R[0];
  Context.R1 = State->R[1];
  Context.R2 = State->R[2];
  Context.R3 = State->R[3];
  Context.R4 = State->R[4];
  Context.R5 = State->R[5];
  Context.R6 = State->R[6];
  Context.R7 = State->R[7];
  Context.Flags = State->Flags;
  Context.ControlFlags = 0;
  Context.Ip = State->Ip;

  EFI_SYSTEM_CONTEXT SystemContext;
  SystemContext.SystemContextEbc = &Context;
  // Periodic decides alone; when it is null, Callback must not be.
  if (Periodic != nullptr) {
    Periodic(SystemContext);
  } else {
    Callback(ExceptionType, SystemContext);
  }

  // ControlFlags is not part of the VM state and is dropped.
  State->R[0] = Context.R0;
  State->R[1] = Context.R1;
  State->R[2] = Context.R2;
  State->R[3] = Context.R3;
  State->R[4] = Context.R4;
  State->R[5] = Context.R5;
  State->R[6] = Context.R6;
  State->R[7] = Context.R7;
  SetVmFlags(State, Context.Flags);
  State->Ip = Context.Ip;
}

VOID EFIAPI HaltOnException(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext) {
  // A debugger that is attached sets this to leave the loop.
  volatile UINTN Resume = 0;
  while (Resume == 0) {}
}
