// The only operations by which the engine touches memory that EBC code names: single
// loads and stores of one width each, and code fetches. The engine reaches them through
// "VmAccess.h", which the build resolves to one of two forms (see Sources.cmake): the
// product's inline direct accesses (access/direct), or these declarations (access/linked),
// whose definitions a test or fuzz build links in (one that records or confines each
// access).
#pragma once

#include "base/BaseTypes.h"

// Data accesses. The engine calls each with an address aligned to its width; unaligned
// VM accesses are split into aligned pieces before they get here.
UINT8 VmLoad8(UINT64 Address);
UINT16 VmLoad16(UINT64 Address);
UINT32 VmLoad32(UINT64 Address);
UINT64 VmLoad64(UINT64 Address);
VOID VmStore8(UINT64 Address, UINT8 Value);
VOID VmStore16(UINT64 Address, UINT16 Value);
VOID VmStore32(UINT64 Address, UINT32 Value);
VOID VmStore64(UINT64 Address, UINT64 Value);

// Code-stream reads. VmFetch16 also reads the opcode and operand bytes of an
// instruction, which may start at any address; the wider reads are aligned.
UINT8 VmFetch8(UINT64 Address);
UINT16 VmFetch16(UINT64 Address);
UINT32 VmFetch32(UINT64 Address);
UINT64 VmFetch64(UINT64 Address);
