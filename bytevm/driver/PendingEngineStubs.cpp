// Stand-ins for the execution engine until it is merged: the loop stops at once, memory
// writes are plain stores and no exception callback is called.
#include "bytevm/driver/ExceptionDispatch.h"
#include "bytevm/driver/PendingEngineStubs.h"

EFI_EXCEPTION_CALLBACK ExceptionCallbackTable[MAX_EBC_EXCEPTION + 1];
EBC_VM_STATE *volatile RunningVmState;

EFI_STATUS RunVmLoop(EBC_VM_STATE *State) { return EFI_UNSUPPORTED; }
EFI_STATUS VmWrite64(EBC_VM_STATE *State, UINT64 Address, UINT64 Value) {
  *(UINT64 *)Address = Value;
  return EFI_SUCCESS;
}
EFI_STATUS VmWriteNatural(EBC_VM_STATE *State, UINT64 Address, UINT64 Value) {
  *(UINT64 *)Address = Value;
  return EFI_SUCCESS;
}
VOID ExchangeContext(EBC_VM_STATE *State, EFI_EXCEPTION_CALLBACK Callback, EFI_PERIODIC_CALLBACK Periodic,
                     EFI_EXCEPTION_TYPE ExceptionType) {}
VOID EFIAPI HaltOnException(EFI_EXCEPTION_TYPE ExceptionType, EFI_SYSTEM_CONTEXT SystemContext) {
  volatile UINT32 Resume = 0;
  while (Resume == 0) {
  }
}
