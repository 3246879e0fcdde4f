// Crossings between native code and the VM: native entry through thunks, the VM entry
// routines and calls out of the VM.
#pragma once

#include "bytevm/engine/VmHost.h"

// The 33-byte native code pattern of every thunk; its two placeholders are patched.
extern const UINT8 ThunkPattern[33];

#define THUNK_ENTRY_POINT_OFFSET 12
#define THUNK_STUB_OFFSET 22
#define THUNK_ENTRY_POINT_PLACEHOLDER 0xAFAFAFAFAFAFAFAFULL
#define THUNK_STUB_PLACEHOLDER 0xFAFAFAFAFAFAFAFAULL

// The value in the return-address slot of an entry frame; never used as an address.
#define VM_RETURN_MARKER 0x1234567887654321ULL

// The largest argument block a CALLEX copies to the native stack. A larger block keeps
// its lowest bytes, where the arguments are; the rest is the caller's locals.
#define MAX_NATIVE_ARGUMENT_BLOCK 4096

extern "C" {
// The native entry stubs that thunks jump to, with r10 holding the EBC entry point. Not
// callable from C++: their addresses go into thunks.
VOID ThunkEntryFunction();
VOID ThunkEntryImage();

// Calls Target with the ArgEnd - ArgStart bytes (at least 32) from ArgStart as its
// argument block: the first four words in rcx, rdx, r8 and r9, the rest as stack
// arguments from the fifth on. Returns what Target returns. ArgEnd - ArgStart must be
// bounded by the caller: the block is copied to the native stack.
UINT64 EFIAPI NativeCallBridge(UINT64 Target, UINT64 ArgStart, UINT64 ArgEnd);

// Runs the EBC function at EntryPoint with sixteen 64-bit arguments on a leased VM stack
// and returns its R7, or EFI_OUT_OF_RESOURCES when no VM stack is free.
UINT64 EFIAPI RunEbcFunction(UINT64 EntryPoint, UINT64 Arg1, UINT64 Arg2, UINT64 Arg3, UINT64 Arg4, UINT64 Arg5,
                             UINT64 Arg6, UINT64 Arg7, UINT64 Arg8, UINT64 Arg9, UINT64 Arg10, UINT64 Arg11,
                             UINT64 Arg12, UINT64 Arg13, UINT64 Arg14, UINT64 Arg15, UINT64 Arg16);

// Runs the EBC image entry point at EntryPoint with (ImageHandle, SystemTable) on a VM
// stack leased to ImageHandle and returns its R7, or EFI_OUT_OF_RESOURCES when no VM
// stack is free.
UINT64 EFIAPI RunEbcImageEntry(UINT64 EntryPoint, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}
