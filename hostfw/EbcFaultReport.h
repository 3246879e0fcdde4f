// The report of a fault in EBC code, in EBC terms: a VM exception, or a processor fault
// taken while the interpreter executes EBC code or while efihost serves a call that EBC
// code made. Stable lines, each starting "efihost: ":
//
//   efihost: EBC fault: WHAT in IMAGE at RVA 0xN (FUNCTION+0xN)
//   efihost:   source: FILE:LINE
//   efihost:   instruction: IP  DISASSEMBLY
//   efihost:   R0=... R1=... R2=... R3=...
//   efihost:   R4=... R5=... R6=... R7=...
//   efihost:   Flags=...  Ip=...
//   efihost:   EBC call stack:
//   efihost:     #0  IP  NAME
//   efihost:     #1  RETURN-ADDRESS  NAME at FILE:LINE
//   efihost:   entered from native code through a thunk
//
// The function is left out where no symbols map names it, the source line where no
// debug information (NAME.dbg of ebc-cc -g) places the address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytevm/engine/VmState.h"
#include "platform/DebugSupport.h"

namespace hostfw {

// The registers of an execution record as a debug-support context.
EFI_SYSTEM_CONTEXT_EBC ContextOf(const EBC_VM_STATE &State);

// The call stack of the execution whose record is State, innermost first: Ip, then the
// return addresses through the saved frame pointers; Entered: the chain reached the entry
// frame, built by a VM entry from native code.
std::vector<uint64_t> EbcCallStack(const EBC_VM_STATE &State, bool &Entered);

// The report's lines for a fault named What at Context (Stack from EbcCallStack, or just
// Ip when no record was found); Entered: the stack reaches the entry frame.
std::string FormatEbcFault(const std::string &What, const EFI_SYSTEM_CONTEXT_EBC &Context,
                           const std::vector<uint64_t> &Stack, bool Entered);

// Reads from the images efihost mapped only: false outside them.
bool ReadImageMemory(uint64_t Address, uint8_t *Out, size_t Size);

}  // namespace hostfw
