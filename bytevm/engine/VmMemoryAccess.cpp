/*
 * Casts each integer address to a pointer for a byte access or an unaligned helper and keeps no
 * state, so splitting and ordering stay with the callers.
 */
#include "bytevm/engine/VmMemoryAccess.h"
#include "base/BaseLib.h"

// A VM address is a processor address: no translation and no bounds check.

UINT8 VmLoad8(UINT64 Address) { return *(const UINT8 *)Address; }
UINT16 VmLoad16(UINT64 Address) { return ReadUnaligned16((const VOID *)Address); }
UINT32 VmLoad32(UINT64 Address) { return ReadUnaligned32((const VOID *)Address); }
UINT64 VmLoad64(UINT64 Address) { return ReadUnaligned64((const VOID *)Address); }

VOID VmStore8(UINT64 Address, UINT8 Value) { *(UINT8 *)Address = Value; }
// VmWrite32 of 0x11223344 at 0x1002 arrives here as 0x3344 at 0x1002, then 0x1122 at 0x1004.
VOID VmStore16(UINT64 Address, UINT16 Value) { WriteUnaligned16((VOID *)Address, Value); }
VOID VmStore32(UINT64 Address, UINT32 Value) { WriteUnaligned32((VOID *)Address, Value); }
VOID VmStore64(UINT64 Address, UINT64 Value) { WriteUnaligned64((VOID *)Address, Value); }

UINT8 VmFetch8(UINT64 Address) { return *(const UINT8 *)Address; }
// The loop passes Ip unchecked, so an odd address can arrive here and a plain UINT16 dereference
// would be undefined.
UINT16 VmFetch16(UINT64 Address) { return ReadUnaligned16((const VOID *)Address); }
UINT32 VmFetch32(UINT64 Address) { return ReadUnaligned32((const VOID *)Address); }
UINT64 VmFetch64(UINT64 Address) { return ReadUnaligned64((const VOID *)Address); }
