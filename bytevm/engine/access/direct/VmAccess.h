// The engine's loads, stores and code fetches for the product: each one machine access
// of its width, inline at the executor that makes it. Same names and signatures as the
// out-of-line set of bytevm/engine/VmMemoryAccess.h, which a build links instead when it
// puts the linked form of this header on the engine's include path.
#pragma once

#include "base/BaseTypes.h"

// A VM address is a processor address: no translation and no bounds check. Every access
// is volatile, so that the compiler neither merges the pieces of a split access into one
// wider access nor reorders or drops them: devices and other agents see each piece. The
// types allow any address, as the opcode and operand bytes may sit at any address.
typedef volatile UINT8 VM_BYTE;
typedef volatile UINT16 __attribute__((aligned(1))) VM_WORD16;
typedef volatile UINT32 __attribute__((aligned(1))) VM_WORD32;
typedef volatile UINT64 __attribute__((aligned(1))) VM_WORD64;

inline UINT8 VmLoad8(UINT64 Address) { return *(VM_BYTE *)Address; }
inline UINT16 VmLoad16(UINT64 Address) { return *(VM_WORD16 *)Address; }
inline UINT32 VmLoad32(UINT64 Address) { return *(VM_WORD32 *)Address; }
inline UINT64 VmLoad64(UINT64 Address) { return *(VM_WORD64 *)Address; }

inline VOID VmStore8(UINT64 Address, UINT8 Value) { *(VM_BYTE *)Address = Value; }
inline VOID VmStore16(UINT64 Address, UINT16 Value) { *(VM_WORD16 *)Address = Value; }
inline VOID VmStore32(UINT64 Address, UINT32 Value) { *(VM_WORD32 *)Address = Value; }
inline VOID VmStore64(UINT64 Address, UINT64 Value) { *(VM_WORD64 *)Address = Value; }

inline UINT8 VmFetch8(UINT64 Address) { return *(VM_BYTE *)Address; }
inline UINT16 VmFetch16(UINT64 Address) { return *(VM_WORD16 *)Address; }
inline UINT32 VmFetch32(UINT64 Address) { return *(VM_WORD32 *)Address; }
inline UINT64 VmFetch64(UINT64 Address) { return *(VM_WORD64 *)Address; }
