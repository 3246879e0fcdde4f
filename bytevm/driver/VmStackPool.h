// The pool of VM stacks that VM entries lease, filled once at driver start.
#pragma once

#include "platform/DriverGlobals.h"
#include "platform/Uefi.h"

#define VM_STACK_COUNT 4
#define VM_STACK_SIZE 0xFF000
// The lowest bytes of each stack that R0 must never reach.
#define VM_STACK_RESERVE 4096
// Owner of a stack leased to a function-thunk entry. Null means free; any other value is
// the image handle whose entry point runs on the stack.
#define VM_STACK_OWNER_FUNCTION ((VOID *)~(UINTN)0)

struct VM_STACK_POOL {
  UINTN Count;  // buffers obtained at start, 0 to 4
  UINT8 *Buffer[VM_STACK_COUNT];
  VOID *volatile Owner[VM_STACK_COUNT];  // null, an image handle or VM_STACK_OWNER_FUNCTION
};

extern VM_STACK_POOL VmStackPool;

// Allocates up to four stacks, stopping at the first failure. EFI_SUCCESS with at least
// one, else EFI_OUT_OF_RESOURCES.
EFI_STATUS InitVmStackPool();
// Frees every stack obtained. Always EFI_SUCCESS.
EFI_STATUS FreeVmStackPool();
// Leases the first free stack to Owner (non-null) at TPL_HIGH_LEVEL: its base and index,
// or EFI_OUT_OF_RESOURCES when all are leased. Inline with ReleaseVmStack, since every
// thunk call takes and gives back a stack.
inline EFI_STATUS AcquireVmStack(VOID *Owner, UINT8 **Base, UINTN *Index) {
  // A notification at a higher level may enter the VM too; the search and the claim
  // must not interleave with its own.
  EFI_TPL OldTpl = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  UINTN Found = 0;
  while (Found < VmStackPool.Count && VmStackPool.Owner[Found] != NULL) {
    Found++;
  }
  if (Found < VmStackPool.Count) {
    VmStackPool.Owner[Found] = Owner;
  }
  BootServices->RestoreTPL(OldTpl);
  if (Found == VmStackPool.Count) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Base = VmStackPool.Buffer[Found];
  *Index = Found;
  return EFI_SUCCESS;
}
// Gives stack Index back: a single pointer-sized store.
inline VOID ReleaseVmStack(UINTN Index) { VmStackPool.Owner[Index] = NULL; }
// Gives back the first stack leased to ImageHandle, if any.
VOID ReleaseImageVmStack(EFI_HANDLE ImageHandle);
