// The pool of VM stacks that VM entries lease, filled once at driver start.
#pragma once

#include "platform/Uefi.h"

#define VM_STACK_COUNT 4
#define VM_STACK_SIZE 0xFF000
// The lowest bytes of each stack that R0 must never reach.
#define VM_STACK_RESERVE 4096
// Owner of a stack leased to a function-thunk entry. Null means free; any other value is
// the image handle whose entry point runs on the stack.
#define VM_STACK_OWNER_FUNCTION ((VOID *)~(UINTN)0)

struct VM_STACK_POOL {
  UINTN Count;                            // buffers obtained at start, 0 to 4
  UINT8 *Buffer[VM_STACK_COUNT];
  VOID *volatile Owner[VM_STACK_COUNT];   // null, an image handle or VM_STACK_OWNER_FUNCTION
};

extern VM_STACK_POOL VmStackPool;

// Allocates up to four stacks, stopping at the first failure. EFI_SUCCESS with at least
// one, else EFI_OUT_OF_RESOURCES.
EFI_STATUS InitVmStackPool();
// Frees every stack obtained. Always EFI_SUCCESS.
EFI_STATUS FreeVmStackPool();
// Leases the first free stack to Owner (non-null) at TPL_HIGH_LEVEL: its base and index,
// or EFI_OUT_OF_RESOURCES when all are leased.
EFI_STATUS AcquireVmStack(VOID *Owner, UINT8 **Base, UINTN *Index);
// Gives stack Index back.
VOID ReleaseVmStack(UINTN Index);
// Gives back the first stack leased to ImageHandle, if any.
VOID ReleaseImageVmStack(EFI_HANDLE ImageHandle);
