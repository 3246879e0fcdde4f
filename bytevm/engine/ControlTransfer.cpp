// JMP, JMP8, CALL (with its CALLEX hand-off), RET and BREAK.
#include "bytevm/engine/Executors.h"
#include "bytevm/engine/VmHost.h"
#include "bytevm/engine/VmMemory.h"

const UINT8 JmpLengthTable[4] = {2, 2, 6, 10};

#define JUMP_RELATIVE 0x10
#define JUMP_CONDITIONAL 0x80
#define CALL_NATIVE 0x20

// A conditional jump is taken when the condition bit equals the sense bit, bit 6 of
// Bits: of the operand byte for JMP, of the opcode byte for JMP8.
static inline BOOLEAN ConditionHolds(EBC_VM_STATE *State, UINT32 Bits) {
  return (((UINT32)State->Flags ^ (Bits >> 6)) & FLAGS_CONDITION) == 0;
}

// Opcode bit 6 without bit 7 announces a 64-bit immediate that is not there. The
// instruction neither advances nor stops; unless the exception callback moves Ip on, the
// execution ends here instead of running the same instruction forever.
static EFI_STATUS MissingImmediate(EBC_VM_STATE *State) {
  UINT64 Ip = State->Ip;
  RaiseVmException(EXCEPT_EBC_INSTRUCTION_ENCODING, SEVERITY_ERROR, State);
  if (State->Ip == Ip) {
    StopVm(State);
  }
  return EFI_UNSUPPORTED;
}

// The 32-bit target field of JMP32 and CALL32 at offset 2: a natural index when the
// target is read from memory, else a signed immediate.
static UINT64 TargetField32(EBC_VM_STATE *State, UINT32 Operands) {
  return (Operands & OPERAND1_INDIRECT) != 0 ? (UINT64)DecodeIndex32(State, 2)
                                             : (UINT64)(INT64)(INT32)FetchCode32(State, 2);
}

// Register field 0 names the number 0, not R0; an indirect target is a natural value.
static UINT64 Target32(EBC_VM_STATE *State, UINT32 Operands, UINT64 Field) {
  UINT32 Register = Operand1Register(Operands);
  UINT64 Target = (Register == 0 ? 0 : State->R[Register]) + Field;
  if ((Operands & OPERAND1_INDIRECT) != 0) {
    Target = VmReadNatural(State, Target);
  }
  return Target;
}

// JMP in any form.
static EFI_STATUS EBC_GENERAL_PATH JumpAny(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  UINT32 Length = JmpLengthTable[Opcode >> 6];
  if ((Operands & JUMP_CONDITIONAL) != 0 && !ConditionHolds(State, Operands)) {
    State->Ip += Length;
    return EFI_SUCCESS;
  }
  UINT64 Target;
  if ((Opcode & OPCODE_MODIFIER_LOW) != 0) {
    if ((Opcode & OPCODE_MODIFIER_HIGH) == 0) {
      return MissingImmediate(State);
    }
    Target = FetchCode64(State, 2);
  } else {
    UINT64 Field = (Opcode & OPCODE_MODIFIER_HIGH) != 0 ? TargetField32(State, Operands) : 0;
    Target = Target32(State, Operands, Field);
  }
  // For a relative jump the offset itself must be even.
  if ((Target & 1) != 0) {
    RaiseVmException(EXCEPT_EBC_ALIGNMENT_CHECK, SEVERITY_FATAL, State);
    return EFI_UNSUPPORTED;
  }
  State->Ip = (Operands & JUMP_RELATIVE) != 0 ? State->Ip + Length + Target : Target;
  return EFI_SUCCESS;
}

// The form compilers give their branches, JMP32 relative to an immediate with register
// field 0, at an even Ip, whose fetch cannot raise, runs here; the others, and an odd
// offset, which raises, take the general path.
#define JUMP_FAST_FIELDS (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW | (JUMP_RELATIVE | OPERAND1_INDIRECT | 7) << 8)
#define JUMP_FAST_FORM (HEAD_MODIFIER_HIGH | JUMP_RELATIVE << 8)

EFI_STATUS DoJmp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((Head & JUMP_FAST_FIELDS) == JUMP_FAST_FORM && !IpIsOdd(Ip)) {
    if ((Head & JUMP_CONDITIONAL << 8) != 0 && !ConditionHolds(State, HeadOperands(Head))) {
      State->Ip += 6;
      return EFI_SUCCESS;
    }
    UINT64 Offset = (UINT64)(INT64)(INT32)FetchCode32AfterHead(Ip);
    if ((Offset & 1) == 0) {
      // From Ip rather than in place: merged with the exit above, both would pay for
      // choosing the step.
      State->Ip = Ip + 6 + Offset;
      return EFI_SUCCESS;
    }
  }
  [[clang::musttail]] return JumpAny(State, Head, Ip);
}

EFI_STATUS DoJmp8(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  // The operand byte, sign-extended, is the offset in 2-byte units: Head shifted down by
  // 7 is twice the offset plus opcode bit 7, which setting bit 0 and adding 1 replace by 2.
  UINT64 Step = ((UINT64)((INT64)(INT16)Head >> 7) | 1) + 1;
  if ((Head & JUMP_CONDITIONAL) != 0 && !ConditionHolds(State, Head)) {
    Step = 2;
  }
  State->Ip += Step;
  return EFI_SUCCESS;
}

// CALL in any form.
static EFI_STATUS EBC_GENERAL_PATH CallAny(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Opcode = HeadOpcode(Head);
  UINT32 Operands = HeadOperands(Head);
  UINT64 CallerFrame = State->FramePointer;
  BOOLEAN Call64 = (Opcode & OPCODE_MODIFIER_LOW) != 0;
  UINT32 Length;
  UINT64 Field = 0;
  UINT64 Target = 0;
  if ((Opcode & OPCODE_MODIFIER_HIGH) == 0) {
    // CALL64 without its immediate: rejected as JMP rejects it, rather than calling 0.
    if (Call64) {
      return MissingImmediate(State);
    }
    Length = 2;
  } else if (Call64) {
    Target = FetchCode64(State, 2);
    Length = 10;
  } else {
    Field = TargetField32(State, Operands);
    Length = 6;
  }
  BOOLEAN Native = (Operands & CALL_NATIVE) != 0;
  if (!Native) {
    // The frame is pushed before a CALL32 reads its register, so R0 as a base is the new R0.
    State->R[0] -= 8;
    VmWriteNatural(State, State->R[0], CallerFrame);
    State->FramePointer = State->R[0];
    State->R[0] -= 8;
    VmWrite64(State, State->R[0], State->Ip + Length);
  }
  BOOLEAN Relative = FALSE;
  if (!Call64) {
    Target = Target32(State, Operands, Field);
    Relative = (Operands & JUMP_RELATIVE) != 0;
  }
  if (Relative) {
    Target += State->Ip + Length;
  }
  if (Native) {
    CallOutFromVm(State, Target, State->R[0], CallerFrame, Length);
  } else {
    State->Ip = Target;
  }
  return EFI_SUCCESS;
}

// RET below the outermost frame in any form.
static EFI_STATUS __attribute__((noinline)) RetAny(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  if ((State->R[0] & 1) != 0) {
    RaiseVmException(EXCEPT_EBC_ALIGNMENT_CHECK, SEVERITY_FATAL, State);
  }
  State->Ip = VmRead64(State, State->R[0]);
  State->R[0] += 8;
  State->FramePointer = VmReadNatural(State, State->R[0]);
  State->R[0] += 8;
  return EFI_SUCCESS;
}

// CALLEX through a register, without a field: the target is Rn (0 for register field 0),
// from the next instruction when relative. The same steps as CallAny. Out of line, so
// that DoCall stays free of a call on its own path.
static EFI_STATUS __attribute__((noinline)) CallexRegister(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Register = HeadRegister1(Head);
  UINT64 Target = Register == 0 ? 0 : State->R[Register];
  if ((Head & JUMP_RELATIVE << 8) != 0) {
    Target += State->Ip + 2;
  }
  CallOutFromVm(State, Target, State->R[0], State->FramePointer, 2);
  return EFI_SUCCESS;
}

// An EBC CALL32 with an immediate: its field at an even Ip and R0 8-aligned, so that no
// fetch raises and the frame goes on the stack in two aligned stores. The same steps as
// CallAny; CALLEX through a register goes to CallexRegister, every other form to CallAny.
EFI_STATUS DoCall(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Form = Head & (HEAD_MODIFIER_HIGH | HEAD_MODIFIER_LOW | HEAD_OPERAND1_INDIRECT | CALL_NATIVE << 8);
  if (Form != HEAD_MODIFIER_HIGH) {
    if (Form == CALL_NATIVE << 8) {
      [[clang::musttail]] return CallexRegister(State, Head, Ip);
    }
    [[clang::musttail]] return CallAny(State, Head, Ip);
  }
  if (IpIsOdd(Ip)) {
    [[clang::musttail]] return CallAny(State, Head, Ip);
  }
  UINT64 Sp = State->R[0];
  if ((Sp & 7) != 0) {
    [[clang::musttail]] return CallAny(State, Head, Ip);
  }
  UINT64 Field = (UINT64)(INT64)(INT32)FetchCode32AfterHead(Ip);
  UINT64 CallerFrame = State->FramePointer;
  State->R[0] = Sp - 8;
  VmStore64(Sp - 8, CallerFrame);
  State->FramePointer = Sp - 8;
  State->R[0] = Sp - 16;
  VmStore64(Sp - 16, Ip + 6);
  UINT32 Register = HeadRegister1(Head);
  UINT64 Target = (Register == 0 ? 0 : State->R[Register]) + Field;
  if ((Head & JUMP_RELATIVE << 8) != 0) {
    Target += Ip + 6;
  }
  State->Ip = Target;
  return EFI_SUCCESS;
}

// A RET below the outermost frame with R0 8-aligned pops in two aligned loads; every
// other case below it tail-calls RetAny. The outermost frame's return slot holds a
// marker, never an address: that RET ends the run.
EFI_STATUS DoRet(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT64 Sp = State->R[0];
  if (Sp == State->ReturnSlotAddress) {
    [[clang::musttail]] return EndRunAtOutermostRet(State, Head, Ip);
  }
  if ((Sp & 7) != 0) {
    [[clang::musttail]] return RetAny(State, Head, Ip);
  }
  State->Ip = VmLoad64(Sp);
  State->FramePointer = VmLoad64(Sp + 8);
  State->R[0] = Sp + 16;
  return EFI_SUCCESS;
}

// BREAK 5: R7 points at a 32-bit offset, relative to its own end, of an EBC function;
// the 64-bit address of a new function thunk for it replaces the offset.
static EFI_STATUS CreateThunkForVm(EBC_VM_STATE *State) {
  UINT64 Location = State->R[7];
  UINT64 EntryPoint = Location + 4 + (UINT64)(INT64)(INT32)VmRead32(State, Location);
  VOID *Thunk = nullptr;
  EFI_STATUS Status = BuildThunk(State->ImageHandle, (VOID *)EntryPoint, &Thunk, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VmWrite64(State, Location, (UINT64)Thunk);
  return EFI_SUCCESS;
}

#define BREAK_GET_VERSION 1
#define BREAK_DEBUG_BREAKPOINT 3
#define BREAK_SYSTEM_CALL 4
#define BREAK_CREATE_THUNK 5
#define BREAK_COMPILER_VERSION 6

EFI_STATUS EBC_GENERAL_PATH DoBreak(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip) {
  UINT32 Operands = HeadOperands(Head);
  switch (Operands) {
    case BREAK_GET_VERSION: State->R[7] = EBC_VM_VERSION; break;
    case BREAK_DEBUG_BREAKPOINT: RaiseVmException(EXCEPT_EBC_BREAKPOINT, SEVERITY_NONE, State); break;
    case BREAK_SYSTEM_CALL:
    case BREAK_COMPILER_VERSION: break;
    case BREAK_CREATE_THUNK: {
      EFI_STATUS Status = CreateThunkForVm(State);
      if (EFI_ERROR(Status)) {
        // Ip stays on the BREAK and no exception can move it on: end the execution
        // rather than retry the same failing request forever.
        StopVm(State);
        return Status;
      }
      break;
    }
    default: RaiseVmException(EXCEPT_EBC_BAD_BREAK, SEVERITY_FATAL, State); break;
  }
  State->Ip += 2;
  return EFI_SUCCESS;
}
