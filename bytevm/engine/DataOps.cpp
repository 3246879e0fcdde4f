// The nineteen data operations NOT to EXTNDD: one worker fetches and stores, one
// operation function per opcode computes. Arithmetic is on UINT64, so it wraps.
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmMemory.h"

#define INT64_MIN_VALUE 0x8000000000000000ULL
#define MINUS_ONE ~0ULL

static UINT64 OpNot(EBC_VM_STATE *, UINT64, UINT64 Op2, BOOLEAN) { return ~Op2; }
static UINT64 OpNeg(EBC_VM_STATE *, UINT64, UINT64 Op2, BOOLEAN) { return 0 - Op2; }
static UINT64 OpAdd(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN) { return Op1 + Op2; }
static UINT64 OpSub(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN) { return Op1 - Op2; }
// With sign- or zero-extended 32-bit operands the low 32 bits of the 64-bit product are
// those of the 32-bit signed or unsigned product, so one multiply serves all forms.
static UINT64 OpMul(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN) { return Op1 * Op2; }

static BOOLEAN DivisorIsZero(EBC_VM_STATE *State, UINT64 Op2) {
  if (Op2 != 0) {
    return FALSE;
  }
  RaiseVmException(EXCEPT_EBC_DIVIDE_ERROR, SEVERITY_FATAL, State);
  return TRUE;
}

// The most negative value divided by -1 would fault the processor: the quotient wraps
// to the most negative value and the remainder is 0. 32-bit forms divide sign-extended
// operands in 64 bits, where no such case arises.
static UINT64 OpDiv(EBC_VM_STATE *State, UINT64 Op1, UINT64 Op2, BOOLEAN) {
  if (DivisorIsZero(State, Op2)) {
    return 0;
  }
  if (Op1 == INT64_MIN_VALUE && Op2 == MINUS_ONE) {
    return INT64_MIN_VALUE;
  }
  return (UINT64)((INT64)Op1 / (INT64)Op2);
}
static UINT64 OpDivu(EBC_VM_STATE *State, UINT64 Op1, UINT64 Op2, BOOLEAN) {
  return DivisorIsZero(State, Op2) ? 0 : Op1 / Op2;
}
static UINT64 OpMod(EBC_VM_STATE *State, UINT64 Op1, UINT64 Op2, BOOLEAN) {
  if (DivisorIsZero(State, Op2)) {
    return 0;
  }
  if (Op2 == MINUS_ONE) {
    return 0;
  }
  return (UINT64)((INT64)Op1 % (INT64)Op2);
}
static UINT64 OpModu(EBC_VM_STATE *State, UINT64 Op1, UINT64 Op2, BOOLEAN) {
  return DivisorIsZero(State, Op2) ? 0 : Op1 % Op2;
}
static UINT64 OpAnd(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN) { return Op1 & Op2; }
static UINT64 OpOr(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN) { return Op1 | Op2; }
static UINT64 OpXor(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN) { return Op1 ^ Op2; }

// Shift counts are masked as the x86-64 shift instructions do: 6 bits in the 64-bit
// form, 5 bits in the 32-bit form, which shifts the low 32 bits of the operand and so
// gives the 32-bit logical and arithmetic results.
static UINT64 OpShl(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN Is64) {
  return Is64 ? Op1 << (Op2 & 63) : (UINT32)Op1 << (Op2 & 31);
}
static UINT64 OpShr(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN Is64) {
  return Is64 ? Op1 >> (Op2 & 63) : (UINT32)Op1 >> (Op2 & 31);
}
static UINT64 OpAshr(EBC_VM_STATE *, UINT64 Op1, UINT64 Op2, BOOLEAN Is64) {
  return Is64 ? (UINT64)((INT64)Op1 >> (Op2 & 63)) : (UINT32)((INT32)Op1 >> (Op2 & 31));
}
static UINT64 OpExtndb(EBC_VM_STATE *, UINT64, UINT64 Op2, BOOLEAN) { return (UINT64)(INT64)(INT8)Op2; }
static UINT64 OpExtndw(EBC_VM_STATE *, UINT64, UINT64 Op2, BOOLEAN) { return (UINT64)(INT64)(INT16)Op2; }
static UINT64 OpExtndd(EBC_VM_STATE *, UINT64, UINT64 Op2, BOOLEAN) { return (UINT64)(INT64)(INT32)Op2; }

// Indexed by opcode - 0x0A. Constant, so that the executor of each opcode calls its
// operation directly.
constexpr EBC_DATA_OP DataOpTable[19] = {
    OpNot,     // 0x0A NOT
    OpNeg,     // 0x0B NEG
    OpAdd,     // 0x0C ADD
    OpSub,     // 0x0D SUB
    OpMul,     // 0x0E MUL
    OpMul,     // 0x0F MULU
    OpDiv,     // 0x10 DIV
    OpDivu,    // 0x11 DIVU
    OpMod,     // 0x12 MOD
    OpModu,    // 0x13 MODU
    OpAnd,     // 0x14 AND
    OpOr,      // 0x15 OR
    OpXor,     // 0x16 XOR
    OpShl,     // 0x17 SHL
    OpShr,     // 0x18 SHR
    OpAshr,    // 0x19 ASHR
    OpExtndb,  // 0x1A EXTNDB
    OpExtndw,  // 0x1B EXTNDW
    OpExtndd,  // 0x1C EXTNDD
};

static UINT64 Extend(UINT64 Value, BOOLEAN Is64, BOOLEAN Signed) {
  if (Is64) {
    return Value;
  }
  return Signed ? (UINT64)(INT64)(INT32)Value : (UINT64)(UINT32)Value;
}

UINT64 FetchOperand2Field(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, UINT32 *Length) {
  UINT64 Field = 0;
  *Length = 2;
  if ((Opcode & OPCODE_MODIFIER_HIGH) != 0) {
    Field = (Operands & OPERAND2_INDIRECT) != 0 ? (UINT64)DecodeIndex16(State, 2) : (UINT64)FetchCode16Signed(State, 2);
    *Length = 4;
  }
  UINT64 Value = State->R[Operand2Register(Operands)] + Field;
  if ((Operands & OPERAND2_INDIRECT) != 0) {
    Value = (Opcode & OPCODE_MODIFIER_LOW) != 0 ? VmRead64(State, Value) : VmRead32(State, Value);
  }
  return Value;
}

EFI_STATUS DataOpWorker(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, BOOLEAN SignedOperands) {
  BOOLEAN Is64 = (Opcode & OPCODE_MODIFIER_LOW) != 0;
  UINT32 Length;
  // Operand 2 is fetched before operand 1.
  UINT64 Op2 = Extend(FetchOperand2(State, Opcode, Operands, &Length), Is64, SignedOperands);
  UINT32 Register1 = Operand1Register(Operands);
  UINT64 Address1 = State->R[Register1];
  UINT64 Op1 = Address1;
  BOOLEAN Indirect1 = (Operands & OPERAND1_INDIRECT) != 0;
  if (Indirect1) {
    Op1 = Is64 ? VmRead64(State, Address1) : VmRead32(State, Address1);
  }
  Op1 = Extend(Op1, Is64, SignedOperands);

  UINT64 Result = DataOpTable[(Opcode & 0x3F) - 0x0A](State, Op1, Op2, Is64);

  if (Indirect1) {
    if (Is64) {
      VmWrite64(State, Address1, Result);
    } else {
      VmWrite32(State, Address1, Result);
    }
  } else {
    State->R[Register1] = Is64 ? Result : (UINT32)Result;
  }
  State->Ip += Length;
  return EFI_SUCCESS;
}

// Forms with a memory operand, or with an immediate that the fast path does not take.
template <BOOLEAN SignedOperands>
static EFI_STATUS EBC_GENERAL_PATH DataOpWithMemory(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return DataOpWorker(State, Opcode, Operands, SignedOperands);
}

// Operations whose low 32 bits depend only on the low 32 bits of their operands: their
// 32-bit form is the 64-bit one truncated, with no extension of the operands.
static constexpr BOOLEAN IsWidthFree(UINT8 Code) {
  return Code == 0x0A || Code == 0x0B || Code == 0x0C || Code == 0x0D || Code == 0x0E || Code == 0x0F || Code == 0x14 ||
         Code == 0x15 || Code == 0x16;
}

// Operation Code on register operands: Op2 is the operand 2 register plus Immediate. Width
// dependent operations get one body per width.
template <UINT8 Code, BOOLEAN SignedOperands>
static inline __attribute__((always_inline)) VOID DataOpOnRegisters(EBC_VM_STATE *State, UINT32 Head,
                                                                    UINT64 Immediate) {
  constexpr EBC_DATA_OP Operation = DataOpTable[Code - 0x0A];
  UINT64 *Register1 = &State->R[HeadRegister1(Head)];
  UINT64 Op2 = State->R[HeadRegister2(Head)] + Immediate;
  if (IsWidthFree(Code)) {
    UINT64 Result = Operation(State, *Register1, Op2, /*Is64=*/TRUE);
    if (__builtin_expect((Head & HEAD_MODIFIER_LOW) != 0, 1)) {
      *Register1 = Result;
    } else {
      *Register1 = (UINT32)Result;
    }
  } else if (__builtin_expect((Head & HEAD_MODIFIER_LOW) != 0, 1)) {
    *Register1 = Operation(State, *Register1, Op2, /*Is64=*/TRUE);
  } else {
    *Register1 = (UINT32)Operation(State, Extend(*Register1, FALSE, SignedOperands), Extend(Op2, FALSE, SignedOperands),
                                   /*Is64=*/FALSE);
  }
}

// Register operands without a field, then register operands with a 16-bit immediate at
// an even Ip (fetched before the registers are read, as in the general worker): TRUE when
// the instruction ran here. Memory operands, and an immediate at an odd Ip, whose fetch
// raises, are left to the general worker.
template <UINT8 Code, BOOLEAN SignedOperands>
static inline __attribute__((always_inline)) BOOLEAN DataOpOnRegistersRan(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & (HEAD_OPERAND1_INDIRECT | HEAD_OPERAND2_INDIRECT | HEAD_MODIFIER_HIGH)) == 0) {
    DataOpOnRegisters<Code, SignedOperands>(State, Head, 0);
    State->Ip += 2;
    return TRUE;
  }
  if ((Head & (HEAD_OPERAND1_INDIRECT | HEAD_OPERAND2_INDIRECT)) != 0) {
    return FALSE;
  }
  if (IpIsOdd(Ip)) {
    return FALSE;
  }
  UINT64 Immediate = (UINT64)(INT64)(INT16)VmFetch16(Ip + 2);
  DataOpOnRegisters<Code, SignedOperands>(State, Head, Immediate);
  // From Ip rather than in place: merged with the register form above, both would pay
  // for choosing the step.
  State->Ip = Ip + 4;
  return TRUE;
}

// DIV, DIVU, MOD and MODU, which compiled loops seldom run, take the general worker in
// every form: short paths for them would cost more image than they save time.
static constexpr BOOLEAN IsDivision(UINT8 Code) { return Code >= 0x10 && Code <= 0x13; }

template <UINT8 Code>
EFI_STATUS DoDataOpSigned(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if (!IsDivision(Code) && DataOpOnRegistersRan<Code, /*SignedOperands=*/TRUE>(State, Head, Ip)) {
    return EFI_SUCCESS;
  }
  [[clang::musttail]] return DataOpWithMemory</*SignedOperands=*/TRUE>(State, Head, Ip);
}

template <UINT8 Code>
EFI_STATUS DoDataOpUnsigned(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if (!IsDivision(Code) && DataOpOnRegistersRan<Code, /*SignedOperands=*/FALSE>(State, Head, Ip)) {
    return EFI_SUCCESS;
  }
  [[clang::musttail]] return DataOpWithMemory</*SignedOperands=*/FALSE>(State, Head, Ip);
}

// The executors the opcode list names, one per opcode.
#define EBC_DATA_OP_INSTANCE(Opcode, Mnemonic, Executor, Layout, Size) \
  template EFI_STATUS Executor(EBC_VM_STATE *State, UINT32, UINT64);
EBC_DATA_OP_LIST(EBC_DATA_OP_INSTANCE)
#undef EBC_DATA_OP_INSTANCE
