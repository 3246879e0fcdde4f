// Delivery of VM exceptions to the callbacks registered through debug support.
#pragma once

#include "bytevm/engine/VmState.h"

// One callback slot per EBC exception type 0 to 10.
extern EFI_EXCEPTION_CALLBACK ExceptionCallbackTable[MAX_EBC_EXCEPTION + 1];

// The execution in progress, or null. RunVmLoop sets it at its start and clears it at
// its end; the periodic debug timer reads it.
extern EBC_VM_STATE *volatile RunningVmState;

// Calls the callback of ExceptionType, if any, through the register exchange.
VOID DispatchException(EFI_EXCEPTION_TYPE ExceptionType, EBC_VM_STATE *State);

// Builds an EFI_SYSTEM_CONTEXT_EBC from State (ControlFlags 0), calls the callback with
// it (an exception callback with ExceptionType first) and copies R0 to R7, Flags and Ip
// back. Periodic is non-null for the periodic callback, which takes the context alone.
VOID ExchangeContext(EBC_VM_STATE *State, EFI_EXCEPTION_CALLBACK Callback, EFI_PERIODIC_CALLBACK Periodic,
                     EFI_EXCEPTION_TYPE ExceptionType);

// The default exception callback: spins until a debugger changes its local flag.
VOID EFIAPI HaltOnException(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);
