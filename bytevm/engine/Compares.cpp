// CMP and CMPI: set or clear the condition bit of Flags and nothing else.
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmMemory.h"

enum COMPARE_CONDITION { CompareEq, CompareLte, CompareGte, CompareUlte, CompareUgte };

// Condition of the CMP (base 0x05) or CMPI (base 0x2D) opcode on Op1 and Op2; the 32-bit
// form compares the low halves.
static BOOLEAN Compare(UINT32 Condition, BOOLEAN Is64, UINT64 Op1, UINT64 Op2) {
  if (!Is64) {
    Op1 = Condition >= CompareUlte ? (UINT64)(UINT32)Op1 : (UINT64)(INT64)(INT32)Op1;
    Op2 = Condition >= CompareUlte ? (UINT64)(UINT32)Op2 : (UINT64)(INT64)(INT32)Op2;
  }
  switch (Condition) {
    case CompareEq:
      return Op1 == Op2;
    case CompareLte:
      return (INT64)Op1 <= (INT64)Op2;
    case CompareGte:
      return (INT64)Op1 >= (INT64)Op2;
    case CompareUlte:
      return Op1 <= Op2;
    default:
      return Op1 >= Op2;
  }
}

static VOID SetCondition(EBC_VM_STATE *State, BOOLEAN Condition) {
  State->Flags = (State->Flags & ~FLAGS_CONDITION) | (Condition ? FLAGS_CONDITION : 0);
}

EFI_STATUS DoCmp(EBC_VM_STATE *State, UINT8 Opcode, UINT8 Operands) {
  BOOLEAN Is64 = (Opcode & OPCODE_MODIFIER_LOW) != 0;
  // Operand 1 is always the register itself; operand bit 3 is not examined.
  UINT64 Op1 = State->R[Operand1Register(Operands)];
  UINT32 Length;
  UINT64 Op2 = FetchOperand2(State, Opcode, Operands, &Length);
  SetCondition(State, Compare((Opcode & 0x3F) - 0x05, Is64, Op1, Op2));
  State->Ip += Length;
  return EFI_SUCCESS;
}

#define CMPI_INDEX_PRESENT 0x10
#define CMPI_IMMEDIATE_32 0x80

EFI_STATUS DoCmpi(EBC_VM_STATE *State, UINT8 Opcode, UINT8 Operands) {
  BOOLEAN Is64 = (Opcode & OPCODE_MODIFIER_LOW) != 0;
  UINT32 Length = 2;
  INT64 Index = 0;
  if ((Operands & CMPI_INDEX_PRESENT) != 0) {
    Index = DecodeIndex16(State, 2);
    Length = 4;
  }
  UINT64 Op1;
  UINT64 Register = State->R[Operand1Register(Operands)];
  if ((Operands & OPERAND1_INDIRECT) != 0) {
    Op1 = Is64 ? VmRead64(State, Register + (UINT64)Index) : VmRead32(State, Register + (UINT64)Index);
  } else if ((Operands & CMPI_INDEX_PRESENT) != 0) {
    // Execution goes on at the immediate's bytes.
    RaiseVmException(EXCEPT_EBC_INSTRUCTION_ENCODING, SEVERITY_ERROR, State);
    State->Ip += Length;
    return EFI_UNSUPPORTED;
  } else {
    Op1 = Register;
  }
  UINT64 Immediate;
  if ((Opcode & CMPI_IMMEDIATE_32) != 0) {
    Immediate = (UINT64)(INT64)(INT32)FetchCode32(State, Length);
    Length += 4;
  } else {
    Immediate = (UINT64)FetchCode16Signed(State, Length);
    Length += 2;
  }
  UINT32 Condition = (Opcode & 0x3F) - 0x2D;
  // The 64-bit unsigned compares take the immediate's low 32 bits, zero-extended.
  if (Is64 && Condition >= CompareUlte) {
    Immediate = (UINT32)Immediate;
  }
  SetCondition(State, Compare(Condition, Is64, Op1, Immediate));
  State->Ip += Length;
  return EFI_SUCCESS;
}
