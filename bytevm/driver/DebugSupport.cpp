#include "bytevm/driver/DebugSupport.h"
#include "bytevm/driver/ExceptionDispatch.h"
#include "platform/DriverGlobals.h"

EFI_PERIODIC_CALLBACK PeriodicCallback;
EFI_EVENT DebugTimerEvent;

// A slot moves between empty and one callback only: registering over a callback, or
// clearing an empty slot, is refused.
static EFI_STATUS UpdateSlot(VOID **Slot, VOID *Callback) {
  if (Callback == NULL && *Slot == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Callback != NULL && *Slot != NULL) {
    return EFI_ALREADY_STARTED;
  }
  *Slot = Callback;
  return EFI_SUCCESS;
}

// A null pointer gets EFI_INVALID_PARAMETER instead of a write through it.
EFI_STATUS EFIAPI GetMaximumProcessorIndex(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN *MaxProcessorIndex) {
  if (MaxProcessorIndex == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *MaxProcessorIndex = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPeriodicCallback(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                           EFI_PERIODIC_CALLBACK Callback) {
  return UpdateSlot((VOID **)&PeriodicCallback, (VOID *)Callback);
}

EFI_STATUS EFIAPI RegisterExceptionCallback(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex,
                                            EFI_EXCEPTION_CALLBACK Callback, EFI_EXCEPTION_TYPE ExceptionType) {
  // Unsigned, so that negative types are refused too.
  if ((UINTN)ExceptionType > MAX_EBC_EXCEPTION) {
    return EFI_INVALID_PARAMETER;
  }
  return UpdateSlot((VOID **)&ExceptionCallbackTable[ExceptionType], (VOID *)Callback);
}

// Reports success for any range without examining or flushing it.
EFI_STATUS EFIAPI InvalidateInstructionCache(EFI_DEBUG_SUPPORT_PROTOCOL *This, UINTN ProcessorIndex, VOID *Start,
                                             UINT64 Length) {
  return EFI_SUCCESS;
}

const EFI_DEBUG_SUPPORT_PROTOCOL DebugSupportTemplate = {
    IsaEbc, GetMaximumProcessorIndex, RegisterPeriodicCallback, RegisterExceptionCallback, InvalidateInstructionCache,
};

VOID EFIAPI DebugTimerNotify(EFI_EVENT Event, VOID *Context) {
  // Context is the address of RunningVmState, so each tick loads the execution in progress at that
  // moment. The local copies keep the null tests and the later uses on the same pointers.
  EBC_VM_STATE *State = *(EBC_VM_STATE *volatile *)Context;
  EFI_PERIODIC_CALLBACK Callback = PeriodicCallback;
  if (State == NULL || Callback == NULL) {
    return;
  }
  // The non-null periodic callback selects the call without an exception type, so the 0 is not
  // used. Register changes made by the callback are written back to State.
  ExchangeContext(State, NULL, Callback, 0);
}

EFI_STATUS StartDebugSupport() {
  // Callbacks registered earlier are kept. A slot filled here counts as taken: a new callback for
  // that type gets EFI_ALREADY_STARTED until the default is cleared with a null one.
  for (UINTN Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    if (ExceptionCallbackTable[Type] == NULL) {
      ExceptionCallbackTable[Type] = HaltOnException;
    }
  }
  EFI_STATUS Status = BootServices->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DebugTimerNotify,
                                                (VOID *)&RunningVmState, &DebugTimerEvent);
  // Without an event there is nothing to arm; the default exception callbacks stay in place.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return BootServices->SetTimer(DebugTimerEvent, TimerPeriodic, DEBUG_TIMER_PERIOD);
}
