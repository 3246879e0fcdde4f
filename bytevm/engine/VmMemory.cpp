#include "bytevm/engine/VmMemory.h"

// Each piece is read in its own statement: the two operands of an expression are not
// ordered, the pieces must be.
UINT16 VmRead16Split(UINT64 Address) {
  UINT32 Low = VmLoad8(Address);
  UINT32 High = VmLoad8(Address + 1);
  return (UINT16)(Low | High << 8);
}

// Two 16-bit halves, low half first; an odd half is read as two bytes.
UINT32 VmRead32Split(UINT64 Address) {
  UINT32 Low = VmRead16(nullptr, Address);
  UINT32 High = VmRead16(nullptr, Address + 2);
  return Low | High << 16;
}

UINT64 VmRead64Split(UINT64 Address) {
  UINT64 Low = VmRead32(nullptr, Address);
  UINT64 High = VmRead32(nullptr, Address + 4);
  return Low | High << 32;
}

UINT64 VmReadNaturalSplit(UINT64 Address) {
  UINT64 Value = 0;
  for (UINT32 Index = 0; Index < NATURAL_UNIT; Index++) {
    Value |= (UINT64)VmLoad8(Address + Index) << (8 * Index);
  }
  return Value;
}

VOID VmWrite16Split(UINT64 Address, UINT64 Value) {
  VmStore8(Address, (UINT8)Value);
  VmStore8(Address + 1, (UINT8)(Value >> 8));
}

VOID VmWrite32Split(UINT64 Address, UINT64 Value) {
  VmWrite16(nullptr, Address, Value & 0xFFFF);
  VmWrite16(nullptr, Address + 2, (Value >> 16) & 0xFFFF);
}

VOID VmWrite64Split(UINT64 Address, UINT64 Value) {
  VmWrite32(nullptr, Address, Value & 0xFFFFFFFF);
  VmWrite32(nullptr, Address + 4, Value >> 32);
}

UINT16 FetchCode16Split(EBC_VM_STATE *State, UINT32 Offset) {
  RaiseVmException(EXCEPT_EBC_ALIGNMENT_CHECK, SEVERITY_WARNING, State);
  // The callback may have moved Ip; the bytes come from where it now points.
  UINT64 Address = State->Ip + Offset;
  UINT32 Low = VmFetch8(Address);
  UINT32 High = VmFetch8(Address + 1);
  return (UINT16)(Low | High << 8);
}

UINT32 FetchCode32Split(EBC_VM_STATE *State, UINT32 Offset) {
  UINT32 Low = FetchCode16(State, Offset);
  UINT32 High = FetchCode16(State, Offset + 2);
  return Low | High << 16;
}

UINT64 FetchCode64Split(EBC_VM_STATE *State, UINT32 Offset) {
  UINT64 Low = FetchCode32(State, Offset);
  UINT64 High = FetchCode32(State, Offset + 4);
  return Low | High << 32;
}
