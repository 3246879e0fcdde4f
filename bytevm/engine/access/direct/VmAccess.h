// The engine's loads, stores and code fetches for the product: each one machine access
// of its width, inline at the executor that makes it. Same names and signatures as the
// out-of-line set of bytevm/engine/VmMemoryAccess.h, which a build links instead when it
// puts the linked form of this header on the engine's include path.
#pragma once

#include "base/BaseLib.h"

// A VM address is a processor address: no translation and no bounds check.

inline UINT8 VmLoad8(UINT64 Address) { return *(const UINT8 *)Address; }
inline UINT16 VmLoad16(UINT64 Address) { return ReadUnaligned16((const VOID *)Address); }
inline UINT32 VmLoad32(UINT64 Address) { return ReadUnaligned32((const VOID *)Address); }
inline UINT64 VmLoad64(UINT64 Address) { return ReadUnaligned64((const VOID *)Address); }

inline VOID VmStore8(UINT64 Address, UINT8 Value) { *(UINT8 *)Address = Value; }
inline VOID VmStore16(UINT64 Address, UINT16 Value) { WriteUnaligned16((VOID *)Address, Value); }
inline VOID VmStore32(UINT64 Address, UINT32 Value) { WriteUnaligned32((VOID *)Address, Value); }
inline VOID VmStore64(UINT64 Address, UINT64 Value) { WriteUnaligned64((VOID *)Address, Value); }

inline UINT8 VmFetch8(UINT64 Address) { return *(const UINT8 *)Address; }
inline UINT16 VmFetch16(UINT64 Address) { return ReadUnaligned16((const VOID *)Address); }
inline UINT32 VmFetch32(UINT64 Address) { return ReadUnaligned32((const VOID *)Address); }
inline UINT64 VmFetch64(UINT64 Address) { return ReadUnaligned64((const VOID *)Address); }
