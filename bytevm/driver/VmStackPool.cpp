#include "bytevm/driver/VmStackPool.h"
#include "base/BaseLib.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"

VM_STACK_POOL VmStackPool;

EFI_STATUS InitVmStackPool() {
  VmStackPool.Count = 0;
  while (VmStackPool.Count < VM_STACK_COUNT) {
    UINT8 *Buffer = (UINT8 *)AllocatePool(VM_STACK_SIZE);
    if (Buffer == NULL) {
      break;
    }
    VmStackPool.Buffer[VmStackPool.Count] = Buffer;
    VmStackPool.Owner[VmStackPool.Count] = NULL;
    VmStackPool.Count++;
  }
  return VmStackPool.Count == 0 ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS FreeVmStackPool() {
  for (UINTN Index = 0; Index < VmStackPool.Count; Index++) {
    FreePool(VmStackPool.Buffer[Index]);
    VmStackPool.Buffer[Index] = NULL;
    VmStackPool.Owner[Index] = NULL;
  }
  VmStackPool.Count = 0;
  return EFI_SUCCESS;
}

EFI_STATUS AcquireVmStack(VOID *Owner, UINT8 **Base, UINTN *Index) {
  // A notification at a higher level may enter the VM too; the search and the claim
  // must not interleave with its own.
  EFI_TPL OldTpl = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  UINTN Found = VmStackPool.Count;
  for (UINTN Candidate = 0; Candidate < VmStackPool.Count; Candidate++) {
    if (VmStackPool.Owner[Candidate] == NULL) {
      VmStackPool.Owner[Candidate] = Owner;
      Found = Candidate;
      break;
    }
  }
  BootServices->RestoreTPL(OldTpl);
  if (Found == VmStackPool.Count) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Base = VmStackPool.Buffer[Found];
  *Index = Found;
  return EFI_SUCCESS;
}

VOID ReleaseVmStack(UINTN Index) { VmStackPool.Owner[Index] = NULL; }

VOID ReleaseImageVmStack(EFI_HANDLE ImageHandle) {
  for (UINTN Index = 0; Index < VmStackPool.Count; Index++) {
    if (VmStackPool.Owner[Index] == ImageHandle) {
      VmStackPool.Owner[Index] = NULL;
      return;
    }
  }
}
