// CMP and CMPI: set or clear the condition bit of Flags and nothing else.
#include "bytevm/engine/Decoding.h"
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmMemory.h"

enum COMPARE_CONDITION { CompareEq, CompareLte, CompareGte, CompareUlte, CompareUgte };

// Condition on two values of one width, signed or unsigned as the condition says.
template <typename UNSIGNED, typename SIGNED>
static inline __attribute__((always_inline)) BOOLEAN CompareOfWidth(UINT32 Condition, UNSIGNED Op1, UNSIGNED Op2) {
  switch (Condition) {
    case CompareEq: return Op1 == Op2;
    case CompareLte: return (SIGNED)Op1 <= (SIGNED)Op2;
    case CompareGte: return (SIGNED)Op1 >= (SIGNED)Op2;
    case CompareUlte: return Op1 <= Op2;
    default: return Op1 >= Op2;
  }
}

// Condition of the CMP (base 0x05) or CMPI (base 0x2D) opcode on Op1 and Op2. The 32-bit
// form compares the low halves, signed or unsigned.
static inline __attribute__((always_inline)) BOOLEAN Compare(UINT32 Condition, BOOLEAN Is64, UINT64 Op1, UINT64 Op2) {
  if (__builtin_expect(Is64, 1)) {
    return CompareOfWidth<UINT64, INT64>(Condition, Op1, Op2);
  }
  return CompareOfWidth<UINT32, INT32>(Condition, (UINT32)Op1, (UINT32)Op2);
}

// Two read-modify-write steps on the whole word, which volatile keeps apart: fewer
// instructions than a load, two operations and a store, and no narrower store that a
// later read of Flags would have to wait for.
static VOID SetCondition(EBC_VM_STATE *State, BOOLEAN Condition) {
  volatile UINT64 *Flags = &State->Flags;
  *Flags = *Flags & ~FLAGS_CONDITION;
  *Flags = *Flags | (Condition ? FLAGS_CONDITION : 0);
}

// The steps of CMP once operand 2 has been fetched and Length is known, for every
// condition. Four arguments, all in registers, and an opaque status, so that its callers
// reach it by a jump.
static EFI_STATUS EBC_GENERAL_PATH CompareWithOperand2(EBC_VM_STATE *State, UINT32 Head, UINT64 Op2, UINT32 Length) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT64 Op1 = State->R[HeadRegister1(Head)];
  SetCondition(State, Compare((Opcode & 0x3F) - 0x05, (Opcode & OPCODE_MODIFIER_LOW) != 0, Op1, Op2));
  State->Ip += Length;
  return OpaqueSuccess();
}

// CMP with a field or an indirect operand 2 in any form.
static EFI_STATUS EBC_GENERAL_PATH CompareAnyField(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Length;
  UINT64 Op2 = FetchOperand2Field(State, HeadOpcode(Head), HeadOperands(Head), &Length);
  return CompareWithOperand2(State, Head, Op2, Length);
}

// An indirect operand 2 with a 16-bit index fetched at an even Ip as Raw: an index the
// fast path does not decode, or an address not aligned to the compare's width.
static EFI_STATUS EBC_GENERAL_PATH CompareOtherIndex(EBC_VM_STATE *State, UINT32 Head, UINT64 Raw) {
  UINT64 Address = *HeadRegister2OfIndirect(State, Head) + (UINT64)DecodeNaturalIndex16((UINT32)Raw);
  UINT64 Op2 = (Head & HEAD_MODIFIER_LOW) != 0 ? VmRead64(State, Address) : VmRead32(State, Address);
  return CompareWithOperand2(State, Head, Op2, 4);
}

#define COMPARE_FORM_FIELDS (HEAD_MODIFIER_HIGH | HEAD_OPERAND2_INDIRECT)

// CMP with a field or an indirect operand 2. An indirect operand 2 whose 16-bit index at
// an even Ip holds constant bytes only and gives an address aligned to the width, the
// form compilers give a compare with a stack slot, is read here; the other forms take a general path as a tail call,
// with the index as fetched.
static EFI_STATUS CompareWithOperandField(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & COMPARE_FORM_FIELDS) != COMPARE_FORM_FIELDS || IpIsOdd(Ip)) {
    [[clang::musttail]] return CompareAnyField(State, Head, Ip);
  }
  UINT64 Raw = VmFetch16(Ip + 2);
  UINT64 Address = *HeadRegister2OfIndirect(State, Head) + Raw;
  UINT64 Misalignment = (Head & HEAD_MODIFIER_LOW) != 0 ? 7 : 3;
  if ((Raw & INDEX16_SIGN_AND_WIDTH) != 0 || (Address & Misalignment) != 0) {
    [[clang::musttail]] return CompareOtherIndex(State, Head, Raw);
  }
  UINT64 Op2 = (Head & HEAD_MODIFIER_LOW) != 0 ? VmLoad64(Address) : VmLoad32(Address);
  return CompareWithOperand2(State, Head, Op2, 4);
}

// One instance per CMP opcode Code. Operand 1 is always the register itself; operand
// bit 3 is not examined.
template <UINT8 Code>
EFI_STATUS DoCmp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & COMPARE_FORM_FIELDS) != 0) {
    [[clang::musttail]] return CompareWithOperandField(State, Head, Ip);
  }
  SetCondition(State, Compare(Code - 0x05, (Head & HEAD_MODIFIER_LOW) != 0, State->R[HeadRegister1(Head)],
                              State->R[HeadRegister2OfDirect(Head)]));
  State->Ip += 2;
  return EFI_SUCCESS;
}

#define CMPI_INDEX_PRESENT 0x10
#define CMPI_IMMEDIATE_32 0x80

// Op1 against Immediate on the condition of CMPI opcode Code in the width Is64 gives,
// then Ip moves by Length.
static inline __attribute__((always_inline)) EFI_STATUS CompareImmediateAndAdvance(EBC_VM_STATE *State, UINT32 Code,
                                                                                   BOOLEAN Is64, UINT64 Op1,
                                                                                   UINT64 Immediate, UINT32 Length) {
  UINT32 Condition = Code - 0x2D;
  // The 64-bit unsigned compares take the immediate's low 32 bits, zero-extended.
  if (Is64 && Condition >= CompareUlte) {
    Immediate = (UINT32)Immediate;
  }
  SetCondition(State, Compare(Condition, Is64, Op1, Immediate));
  State->Ip += Length;
  return EFI_SUCCESS;
}

// The immediate at Offset against Op1 on the condition of CMPI opcode Code, then Ip
// moves past the immediate.
static inline __attribute__((always_inline)) EFI_STATUS CompareWithImmediate(EBC_VM_STATE *State, UINT32 Code,
                                                                             UINT32 Opcode, UINT64 Op1, UINT32 Offset) {
  BOOLEAN Is64 = (Opcode & OPCODE_MODIFIER_LOW) != 0;
  UINT64 Immediate;
  UINT32 Length;
  if ((Opcode & CMPI_IMMEDIATE_32) != 0) {
    Immediate = (UINT64)(INT64)(INT32)FetchCode32(State, Offset);
    Length = Offset + 4;
  } else {
    Immediate = (UINT64)FetchCode16Signed(State, Offset);
    Length = Offset + 2;
  }
  return CompareImmediateAndAdvance(State, Code, Is64, Op1, Immediate, Length);
}

// CMPI in any form. Operand 1 is read before the immediate is fetched.
static EFI_STATUS EBC_GENERAL_PATH CompareAnyWithImmediate(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  UINT32 Length = 2;
  INT64 Index = 0;
  if ((Operands & CMPI_INDEX_PRESENT) != 0) {
    Index = DecodeIndex16(State, 2);
    Length = 4;
  }
  UINT64 Op1 = State->R[Operand1Register(Operands)];
  if ((Operands & OPERAND1_INDIRECT) != 0) {
    UINT64 Address = Op1 + (UINT64)Index;
    Op1 = (Opcode & OPCODE_MODIFIER_LOW) != 0 ? VmRead64(State, Address) : VmRead32(State, Address);
  } else if ((Operands & CMPI_INDEX_PRESENT) != 0) {
    // An index on a direct operand: execution goes on at the immediate's bytes.
    RaiseVmException(EXCEPT_EBC_INSTRUCTION_ENCODING, SEVERITY_ERROR, State);
    State->Ip += Length;
    return EFI_UNSUPPORTED;
  }
  return CompareWithImmediate(State, Opcode & 0x3F, Opcode, Op1, Length);
}

// One instance per CMPI opcode Code. A register operand with a 16-bit immediate at an
// even Ip, whose fetch cannot raise, runs here without a call; every other form goes to
// the general path as a tail call.
template <UINT8 Code>
EFI_STATUS DoCmpi(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & (HEAD_OPERAND1_INDIRECT | CMPI_INDEX_PRESENT << 8 | CMPI_IMMEDIATE_32)) != 0) {
    [[clang::musttail]] return CompareAnyWithImmediate(State, Head, Ip);
  }
  if (IpIsOdd(Ip)) {
    [[clang::musttail]] return CompareAnyWithImmediate(State, Head, Ip);
  }
  UINT64 Op1 = State->R[HeadRegister1(Head)];
  UINT64 Immediate = (UINT64)(INT64)(INT16)VmFetch16(Ip + 2);
  return CompareImmediateAndAdvance(State, Code, (Head & HEAD_MODIFIER_LOW) != 0, Op1, Immediate, 4);
}

#define EBC_COMPARE_INSTANCE(Opcode, Mnemonic, Executor, Layout, Size) \
  template EFI_STATUS Executor(EBC_VM_STATE *State, UINT32, UINT64);
EBC_COMPARE_LIST(EBC_COMPARE_INSTANCE)
#undef EBC_COMPARE_INSTANCE
