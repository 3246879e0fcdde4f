// Delivery of VM exceptions to the callbacks registered through debug support. The
// driver defines the engine's DispatchException, which calls the callback of the type,
// if any, through the register exchange, and RunningVmState (both in VmHost.h).
#pragma once

#include "bytevm/engine/VmHost.h"

// One callback slot per EBC exception type 0 to 10.
extern EFI_EXCEPTION_CALLBACK ExceptionCallbackTable[MAX_EBC_EXCEPTION + 1];

// Builds an EFI_SYSTEM_CONTEXT_EBC from State (ControlFlags 0), calls the callback with
// it (an exception callback with ExceptionType first) and copies R0 to R7, Flags and Ip
// back. Periodic is non-null for the periodic callback, which takes the context alone.
VOID ExchangeContext(EBC_VM_STATE *State, EFI_EXCEPTION_CALLBACK Callback, EFI_PERIODIC_CALLBACK Periodic,
                     EFI_EXCEPTION_TYPE ExceptionType);

// The default exception callback: spins until a debugger changes its local flag.
VOID EFIAPI HaltOnException(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext);
