// VM memory reads and writes at any address, and code-stream reads at an offset from Ip.
// Aligned accesses are one access of their width; unaligned ones are split into pieces
// in ascending address order, never merged, as EBC code and devices may observe them.
#pragma once

#include "VmAccess.h"
#include "bytevm/engine/VmState.h"

// Split forms, for addresses not aligned to the width.
UINT16 VmRead16Split(UINT64 Address);
UINT32 VmRead32Split(UINT64 Address);
UINT64 VmRead64Split(UINT64 Address);
UINT64 VmReadNaturalSplit(UINT64 Address);
VOID VmWrite16Split(UINT64 Address, UINT64 Value);
VOID VmWrite32Split(UINT64 Address, UINT64 Value);
VOID VmWrite64Split(UINT64 Address, UINT64 Value);

// VmReadN/VmWriteN(State, Address[, Value]). State is not used; it is part of the
// signature so that every VM operation takes the execution it serves. Writes store the
// low N bits of Value and return EFI_SUCCESS.
inline UINT8 VmRead8(EBC_VM_STATE *, UINT64 Address) { return VmLoad8(Address); }
inline UINT16 VmRead16(EBC_VM_STATE *, UINT64 Address) {
  return (Address & 1) == 0 ? VmLoad16(Address) : VmRead16Split(Address);
}
inline UINT32 VmRead32(EBC_VM_STATE *, UINT64 Address) {
  return (Address & 3) == 0 ? VmLoad32(Address) : VmRead32Split(Address);
}
inline UINT64 VmRead64(EBC_VM_STATE *, UINT64 Address) {
  return (Address & 7) == 0 ? VmLoad64(Address) : VmRead64Split(Address);
}
// Unlike VmRead64, an unaligned natural read is eight byte reads.
inline UINT64 VmReadNatural(EBC_VM_STATE *, UINT64 Address) {
  return (Address & 7) == 0 ? VmLoad64(Address) : VmReadNaturalSplit(Address);
}

inline EFI_STATUS VmWrite8(EBC_VM_STATE *, UINT64 Address, UINT64 Value) {
  VmStore8(Address, (UINT8)Value);
  return EFI_SUCCESS;
}
inline EFI_STATUS VmWrite16(EBC_VM_STATE *, UINT64 Address, UINT64 Value) {
  if ((Address & 1) == 0) {
    VmStore16(Address, (UINT16)Value);
  } else {
    VmWrite16Split(Address, Value);
  }
  return EFI_SUCCESS;
}
inline EFI_STATUS VmWrite32(EBC_VM_STATE *, UINT64 Address, UINT64 Value) {
  if ((Address & 3) == 0) {
    VmStore32(Address, (UINT32)Value);
  } else {
    VmWrite32Split(Address, Value);
  }
  return EFI_SUCCESS;
}
inline EFI_STATUS VmWrite64(EBC_VM_STATE *, UINT64 Address, UINT64 Value) {
  if ((Address & 7) == 0) {
    VmStore64(Address, Value);
  } else {
    VmWrite64Split(Address, Value);
  }
  return EFI_SUCCESS;
}
// An unaligned natural write is the same two 32-bit halves as VmWrite64.
inline EFI_STATUS VmWriteNatural(EBC_VM_STATE *State, UINT64 Address, UINT64 Value) {
  return VmWrite64(State, Address, Value);
}

// Code-stream reads of the field at Ip + Offset. A 16-bit piece at an odd address raises
// EXCEPT_EBC_ALIGNMENT_CHECK (warning) and is then read byte by byte at the Ip that the
// exception callback left, so wider fields raise once per odd piece.
UINT16 FetchCode16Split(EBC_VM_STATE *State, UINT32 Offset);
UINT32 FetchCode32Split(EBC_VM_STATE *State, UINT32 Offset);
UINT64 FetchCode64Split(EBC_VM_STATE *State, UINT32 Offset);

// Zero-extended, for index fields.
inline UINT16 FetchCode16(EBC_VM_STATE *State, UINT32 Offset) {
  UINT64 Address = State->Ip + Offset;
  return (Address & 1) == 0 ? VmFetch16(Address) : FetchCode16Split(State, Offset);
}
// Sign-extended, for 16-bit immediates.
inline INT64 FetchCode16Signed(EBC_VM_STATE *State, UINT32 Offset) { return (INT16)FetchCode16(State, Offset); }
inline UINT32 FetchCode32(EBC_VM_STATE *State, UINT32 Offset) {
  UINT64 Address = State->Ip + Offset;
  return (Address & 3) == 0 ? VmFetch32(Address) : FetchCode32Split(State, Offset);
}
// The 32-bit field after the opcode and operand bytes of an instruction at an even Ip: the
// pieces FetchCode32 reads there, none of which can raise, so no state is needed. The
// field is aligned when Ip's bit 1 is set.
inline UINT32 FetchCode32AfterHead(UINT64 Ip) {
  if ((Ip & 2) != 0) {
    return VmFetch32(Ip + 2);
  }
  UINT32 Low = VmFetch16(Ip + 2);
  UINT32 High = VmFetch16(Ip + 4);
  return Low | High << 16;
}
inline UINT64 FetchCode64(EBC_VM_STATE *State, UINT32 Offset) {
  UINT64 Address = State->Ip + Offset;
  return (Address & 7) == 0 ? VmFetch64(Address) : FetchCode64Split(State, Offset);
}
