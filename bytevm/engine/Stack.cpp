// PUSH, POP, PUSHn and POPn. R0 is the stack pointer and the stack grows down; nothing
// is checked here, the loop checks the stack after the instruction.
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmMemory.h"

// The optional 16-bit field: a natural index for an indirect operand, else a signed
// immediate. Ip moves past the instruction before anything is pushed or popped.
static UINT64 TakeStackField(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands) {
  UINT64 Field = 0;
  if ((Opcode & OPCODE_MODIFIER_HIGH) != 0) {
    Field = (Operands & OPERAND1_INDIRECT) != 0 ? (UINT64)DecodeIndex16(State, 2) : (UINT64)FetchCode16Signed(State, 2);
    State->Ip += 4;
  } else {
    State->Ip += 2;
  }
  return Field;
}

// 64-bit and natural pushes: the value is read before R0 moves, so R0 pushes its old value.
static VOID PushWide(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, BOOLEAN Natural) {
  UINT64 Field = TakeStackField(State, Opcode, Operands);
  UINT64 Value = State->R[Operand1Register(Operands)] + Field;
  if ((Operands & OPERAND1_INDIRECT) != 0) {
    Value = Natural ? VmReadNatural(State, Value) : VmRead64(State, Value);
  }
  State->R[0] -= 8;
  if (Natural) {
    VmWriteNatural(State, State->R[0], Value);
  } else {
    VmWrite64(State, State->R[0], Value);
  }
}

// 64-bit and natural pops: the operand register is read after R0 has moved.
static VOID PopWide(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, BOOLEAN Natural) {
  UINT64 Field = TakeStackField(State, Opcode, Operands);
  UINT64 Value = Natural ? VmReadNatural(State, State->R[0]) : VmRead64(State, State->R[0]);
  State->R[0] += 8;
  UINT32 Register = Operand1Register(Operands);
  if ((Operands & OPERAND1_INDIRECT) == 0) {
    State->R[Register] = Value + Field;
  } else if (Natural) {
    VmWriteNatural(State, State->R[Register] + Field, Value);
  } else {
    VmWrite64(State, State->R[Register] + Field, Value);
  }
}

// PUSH and POP of a whole register, 64 bits, without a field: the common form, which with
// R0 8-aligned is one aligned access.
static inline BOOLEAN IsWholeRegisterForm(UINT32 Head) {
  return (Head & (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW | HEAD_OPERAND1_INDIRECT)) == HEAD_MODIFIER_LOW;
}

// PUSH and POP in any form.
static EFI_STATUS EBC_GENERAL_PATH PushAny(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  if ((Opcode & OPCODE_MODIFIER_LOW) != 0) {
    PushWide(State, Opcode, Operands, /*Natural=*/FALSE);
    return EFI_SUCCESS;
  }
  UINT64 Field = TakeStackField(State, Opcode, Operands);
  UINT64 Address = State->R[Operand1Register(Operands)] + Field;
  UINT32 Value = (Operands & OPERAND1_INDIRECT) != 0 ? VmRead32(State, Address) : (UINT32)Address;
  State->R[0] -= 4;
  VmWrite32(State, State->R[0], Value);
  return EFI_SUCCESS;
}

static EFI_STATUS EBC_GENERAL_PATH PopAny(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  if ((Opcode & OPCODE_MODIFIER_LOW) != 0) {
    PopWide(State, Opcode, Operands, /*Natural=*/FALSE);
    return EFI_SUCCESS;
  }
  UINT64 Field = TakeStackField(State, Opcode, Operands);
  UINT32 Value = VmRead32(State, State->R[0]);
  State->R[0] += 4;
  UINT32 Register = Operand1Register(Operands);
  if ((Operands & OPERAND1_INDIRECT) == 0) {
    State->R[Register] = (UINT64)(INT64)(INT32)Value + Field;
  } else {
    VmWrite32(State, State->R[Register] + Field, Value);
  }
  return EFI_SUCCESS;
}

// The whole-register forms with R0 8-aligned run here without a call; the others
// tail-call the general forms.
EFI_STATUS DoPush(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if (!IsWholeRegisterForm(Head)) {
    [[clang::musttail]] return PushAny(State, Head, Ip);
  }
  UINT64 Sp = State->R[0];
  if ((Sp & 7) != 0) {
    [[clang::musttail]] return PushAny(State, Head, Ip);
  }
  UINT64 Value = State->R[HeadRegister1(Head)];
  State->Ip += 2;
  State->R[0] = Sp - 8;
  VmStore64(Sp - 8, Value);
  return EFI_SUCCESS;
}

EFI_STATUS DoPop(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if (!IsWholeRegisterForm(Head)) {
    [[clang::musttail]] return PopAny(State, Head, Ip);
  }
  UINT64 Sp = State->R[0];
  if ((Sp & 7) != 0) {
    [[clang::musttail]] return PopAny(State, Head, Ip);
  }
  State->Ip += 2;
  UINT64 Value = VmLoad64(Sp);
  State->R[0] = Sp + 8;
  State->R[HeadRegister1(Head)] = Value;
  return EFI_SUCCESS;
}

EFI_STATUS DoPushn(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  PushWide(State, Opcode, Operands, /*Natural=*/TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS DoPopn(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  PopWide(State, Opcode, Operands, /*Natural=*/TRUE);
  return EFI_SUCCESS;
}
