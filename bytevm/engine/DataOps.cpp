// The nineteen data operations NOT to EXTNDD: one worker fetches and stores, one
// operation function per opcode computes. Arithmetic is on UINT64, so it wraps.
#include "bytevm/engine/Decoding.h"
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

// The steps of DataOpWorker once operand 2 has been fetched, unextended, and Length is
// known.
static EFI_STATUS EBC_GENERAL_PATH DataOpWithOperand2(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands,
                                                      BOOLEAN SignedOperands, UINT64 Operand2, UINT32 Length) {
  BOOLEAN Is64 = (Opcode & OPCODE_MODIFIER_LOW) != 0;
  UINT64 Op2 = Extend(Operand2, Is64, SignedOperands);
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

EFI_STATUS EBC_GENERAL_PATH DataOpWorker(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, BOOLEAN SignedOperands) {
  UINT32 Length;
  // Operand 2 is fetched before operand 1.
  UINT64 Operand2 = FetchOperand2(State, Opcode, Operands, &Length);
  return DataOpWithOperand2(State, Opcode, Operands, SignedOperands, Operand2, Length);
}

// Forms with a memory operand, or with an immediate that the fast path does not take.
template <BOOLEAN SignedOperands>
static EFI_STATUS EBC_GENERAL_PATH DataOpWithMemory(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  return DataOpWorker(State, Opcode, Operands, SignedOperands);
}

// An indirect operand 2 and a direct operand 1, with a 16-bit index fetched at an even Ip
// as Raw or with none (Raw 0): an index the fast path does not decode, or an address not
// aligned to the operation's width.
template <BOOLEAN SignedOperands>
static EFI_STATUS EBC_GENERAL_PATH DataOpOtherIndex(EBC_VM_STATE *State, UINT32 Head, UINT64 Raw) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT64 Address = *HeadRegister2OfIndirect(State, Head) + (UINT64)DecodeNaturalIndex16((UINT32)Raw);
  UINT64 Operand2 = (Opcode & OPCODE_MODIFIER_LOW) != 0 ? VmRead64(State, Address) : VmRead32(State, Address);
  return DataOpWithOperand2(State, Opcode, HeadOperands(Head), SignedOperands, Operand2,
                            (Opcode & OPCODE_MODIFIER_HIGH) != 0 ? 4 : 2);
}

// Operations whose low 32 bits depend only on the low 32 bits of their operands: their
// 32-bit form is the 64-bit one truncated, with no extension of the operands.
static constexpr BOOLEAN IsWidthFree(UINT8 Code) {
  return Code == 0x0A || Code == 0x0B || Code == 0x0C || Code == 0x0D || Code == 0x0E || Code == 0x0F || Code == 0x14 ||
         Code == 0x15 || Code == 0x16;
}

// Operation Code on a direct operand 1 and Op2, the operand 2 register plus its immediate
// or the value read for an indirect operand 2 at its width. Width dependent operations
// get one body per width.
template <UINT8 Code, BOOLEAN SignedOperands>
static inline __attribute__((always_inline)) VOID DataOpOnRegister1(EBC_VM_STATE *State, UINT32 Head, UINT64 Op2) {
  constexpr EBC_DATA_OP Operation = DataOpTable[Code - 0x0A];
  UINT64 *Register1 = &State->R[HeadRegister1(Head)];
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

// The forms of operand 2 that the fast paths take, by the operand bits and opcode bit 7.
#define DATA_OP_FORM_FIELDS (HEAD_OPERAND1_INDIRECT | HEAD_OPERAND2_INDIRECT | HEAD_MODIFIER_HIGH)
#define DATA_OP_FORM_INDEXED_OPERAND2 (HEAD_OPERAND2_INDIRECT | HEAD_MODIFIER_HIGH)

// The operations that compiled code gives an indirect operand 2 with an index often
// enough to have a fast path for that form.
static constexpr BOOLEAN HasIndexedOperand2Path(UINT8 Code) {
  return Code == 0x0C || Code == 0x0D || Code == 0x0E || Code == 0x0F || Code == 0x14 || Code == 0x15 || Code == 0x16 ||
         Code == 0x17 || Code == 0x18 || Code == 0x19;
}

// DIV, DIVU, MOD and MODU, which compiled loops seldom run, take the general worker in
// every form: short paths for them would cost more image than they save time.
static constexpr BOOLEAN IsDivision(UINT8 Code) { return Code >= 0x10 && Code <= 0x13; }

// Data operation Code. Without a call: register operands without a field; register
// operands with a 16-bit immediate at an even Ip (fetched before the registers are read,
// as in the general worker); and, for the operations HasIndexedOperand2Path names, a
// direct operand 1 with an indirect operand 2, without an index or with a 16-bit index at
// an even Ip that holds constant bytes only (sign 0, w 0), at an address aligned to the
// width. Every
// other form takes a general path as a tail call: fields at an odd Ip, whose fetch
// raises, the other memory operands, and other indexes or addresses, with the index as
// it was fetched.
template <UINT8 Code, BOOLEAN SignedOperands>
static inline __attribute__((always_inline)) EFI_STATUS DataOp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if (!IsDivision(Code)) {
    if ((Head & DATA_OP_FORM_FIELDS) == 0) {
      DataOpOnRegister1<Code, SignedOperands>(State, Head, State->R[HeadRegister2OfDirect(Head)]);
      State->Ip += 2;
      return EFI_SUCCESS;
    }
    // Opaque from here on: sharing the masked bits with the test above, the compiler
    // would test the other forms first, and the register form, the most frequent, would
    // pay for it.
    __asm__("" : "+r"(Head));
    if (IpIsOdd(Ip)) {
      [[clang::musttail]] return DataOpWithMemory<SignedOperands>(State, Head, Ip);
    }
    if ((Head & (HEAD_OPERAND1_INDIRECT | HEAD_OPERAND2_INDIRECT)) == 0) {
      UINT64 Immediate = (UINT64)(INT64)(INT16)VmFetch16(Ip + 2);
      DataOpOnRegister1<Code, SignedOperands>(State, Head, State->R[HeadRegister2OfDirect(Head)] + Immediate);
      // From Ip rather than in place: merged with the steps of the other forms, every
      // form would pay for choosing the step.
      State->Ip = Ip + 4;
      return EFI_SUCCESS;
    }
    // Operand 2 indirect here, as operand 1 is direct: with an index or without one.
    if (HasIndexedOperand2Path(Code) && (Head & HEAD_OPERAND1_INDIRECT) == 0) {
      UINT64 Raw = 0;
      UINT64 Step = 2;
      if ((Head & HEAD_MODIFIER_HIGH) != 0) {
        Raw = VmFetch16(Ip + 2);
        Step = 4;
      }
      UINT64 Address = *HeadRegister2OfIndirect(State, Head) + Raw;
      if ((Raw & INDEX16_SIGN_AND_WIDTH) != 0) {
        [[clang::musttail]] return DataOpOtherIndex<SignedOperands>(State, Head, Raw);
      }
      if (__builtin_expect((Head & HEAD_MODIFIER_LOW) != 0, 1)) {
        if ((Address & 7) != 0) {
          [[clang::musttail]] return DataOpOtherIndex<SignedOperands>(State, Head, Raw);
        }
        DataOpOnRegister1<Code, SignedOperands>(State, Head, VmLoad64(Address));
      } else {
        if ((Address & 3) != 0) {
          [[clang::musttail]] return DataOpOtherIndex<SignedOperands>(State, Head, Raw);
        }
        DataOpOnRegister1<Code, SignedOperands>(State, Head, VmLoad32(Address));
      }
      State->Ip += Step;
      return EFI_SUCCESS;
    }
  }
  [[clang::musttail]] return DataOpWithMemory<SignedOperands>(State, Head, Ip);
}

template <UINT8 Code>
EFI_STATUS DoDataOpSigned(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  [[clang::musttail]] return DataOp<Code, /*SignedOperands=*/TRUE>(State, Head, Ip);
}

template <UINT8 Code>
EFI_STATUS DoDataOpUnsigned(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  [[clang::musttail]] return DataOp<Code, /*SignedOperands=*/FALSE>(State, Head, Ip);
}

// The executors the opcode list names, one per opcode.
#define EBC_DATA_OP_INSTANCE(Opcode, Mnemonic, Executor, Layout, Size) \
  template EFI_STATUS Executor(EBC_VM_STATE *State, UINT32, UINT64);
EBC_DATA_OP_LIST(EBC_DATA_OP_INSTANCE)
#undef EBC_DATA_OP_INSTANCE
