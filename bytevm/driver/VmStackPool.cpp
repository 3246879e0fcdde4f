/*
 * Fills and empties the fixed set of VM stacks and takes back a stack by its image handle. A slot
 * is free while its Owner is null, and Count bounds the loops, so the pool also works with fewer
 * buffers than VM_STACK_COUNT.
 */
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

VOID ReleaseImageVmStack(EFI_HANDLE ImageHandle) {
  for (UINTN Index = 0; Index < VmStackPool.Count; Index++) {
    // A null ImageHandle matches a free slot, where storing null again changes nothing.
    if (VmStackPool.Owner[Index] == ImageHandle) {
      VmStackPool.Owner[Index] = NULL;
      return;
    }
  }
}
