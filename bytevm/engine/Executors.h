// The executors of the EBC instruction set and the tables that select them. Only
// RunVmLoop calls executors, through ExecutorTable.
#pragma once

#include "bytevm/engine/OpcodeList.h"
#include "bytevm/engine/VmState.h"

// Operand byte fields.
inline UINT32 Operand1Register(UINT32 Operands) { return Operands & 7; }
inline UINT32 Operand2Register(UINT32 Operands) { return (Operands >> 4) & 7; }
#define OPERAND1_INDIRECT 0x08
#define OPERAND2_INDIRECT 0x80
#define OPCODE_MODIFIER_HIGH 0x80  // bit 7: first field present (or its meaning per instruction)
#define OPCODE_MODIFIER_LOW 0x40   // bit 6: 64-bit form, second field present, ...

// The first two bytes of an instruction as the loop read them, zero-extended: the opcode
// byte in bits 0 to 7, the operand byte in bits 8 to 15.
inline UINT32 HeadOpcode(UINT32 Head) { return Head & 0xFF; }
inline UINT32 HeadOperands(UINT32 Head) { return Head >> 8; }
// The operand byte fields and modifier bits where they lie in Head, for the fast paths
// that test several of them at once.
inline UINT32 HeadRegister1(UINT32 Head) { return (Head >> 8) & 7; }
inline UINT32 HeadRegister2(UINT32 Head) { return (Head >> 12) & 7; }
// Operand 2's register where the form fixes its indirect bit, bit 15: Head >> 12 is the
// register, or the register + 8 when it is indirect, with no mask to apply.
inline UINT32 HeadRegister2OfDirect(UINT32 Head) { return Head >> 12; }
inline UINT64 *HeadRegister2OfIndirect(EBC_VM_STATE *State, UINT32 Head) { return &State->R[(INT64)(Head >> 12) - 8]; }
#define HEAD_MODIFIER_HIGH OPCODE_MODIFIER_HIGH
#define HEAD_MODIFIER_LOW OPCODE_MODIFIER_LOW
#define HEAD_OPERAND1_INDIRECT (OPERAND1_INDIRECT << 8)
#define HEAD_OPERAND2_INDIRECT (OPERAND2_INDIRECT << 8)

// TRUE when Ip is odd, so that a field fetched after the operand byte would raise. The
// empty asm keeps the test a branch of its own: merged with the form test before it, the
// parity would be computed ahead of both and tested in three instructions instead of one.
inline BOOLEAN IpIsOdd(UINT64 Ip) {
  __asm__("" : : "r"(Ip));
  return (Ip & 1) != 0;
}

// The general paths of the executors, which the forms compilers emit most seldom take:
// out of line and built for size, so that the fast paths stay short.
#define EBC_GENERAL_PATH __attribute__((noinline, cold, minsize))

// EFI_SUCCESS, opaque to the compiler, for the paths that executors reach by a jump in
// place of a return: knowing the status, the compiler would call them and return the
// constant itself.
inline EFI_STATUS OpaqueSuccess() {
  EFI_STATUS Status = EFI_SUCCESS;
  __asm__("" : "+r"(Status));
  return Status;
}

// Every executor runs the instruction at State->Ip whose first two bytes are Head, and
// leaves Ip at the next instruction to execute unless the instruction fails. Ip is
// State->Ip as the loop read it, which spares the fast paths a load of their own; what
// runs after a raise rereads State->Ip. EFI_SUCCESS,
// or EFI_UNSUPPORTED after an encoding or jump alignment exception; the loop ignores the
// status.
typedef EFI_STATUS (*EBC_EXECUTOR)(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);

// An empty entry: raises EXCEPT_EBC_INVALID_OPCODE (fatal), marks the instruction as not
// executed (RUN_NOT_EXECUTED) and leaves Ip on the opcode; RunVmLoop then ends the run
// with EFI_UNSUPPORTED, before the checks that follow an executed instruction. A function
// rather than null, so that the loop makes no test for it on the way in.
EFI_STATUS NoExecutor(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
#define EBC_NO_EXECUTOR NoExecutor

// The outermost RET: sets RUN_STOP, then takes the single-step exception and the stack
// check that follow every executed instruction, and marks the run RUN_CHECKED, so that
// the loop leaves at once instead of passing through its general after-instruction path.
EFI_STATUS EndRunAtOutermostRet(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);

EFI_STATUS DoBreak(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoJmp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoJmp8(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoCall(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoRet(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
// CMP and CMPI: one instance per opcode Code.
template <UINT8 Code>
EFI_STATUS DoCmp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
template <UINT8 Code>
EFI_STATUS DoCmpi(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
// Data operations: one instance per opcode Code, with 32-bit operands sign-extended
// (Signed) or zero-extended (Unsigned).
template <UINT8 Code>
EFI_STATUS DoDataOpSigned(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
template <UINT8 Code>
EFI_STATUS DoDataOpUnsigned(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
// MOV forms: one instance per opcode Code.
template <UINT8 Code>
EFI_STATUS DoMov(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoMovsnw(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoMovsnd(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoLoadsp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoStoresp(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoPush(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoPop(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoPushn(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoPopn(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoMovi(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoMovin(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);
EFI_STATUS DoMovrel(EBC_VM_STATE *State, UINT32 Head, UINT64 Ip);

// Indexed by the low six bits of the opcode byte; empty entries are EBC_NO_EXECUTOR.
extern const EBC_EXECUTOR ExecutorTable[64];

// Data operations NOT to EXTNDD: Op1 and Op2 are already extended to 64 bits; Is64 is
// the operation width, which shift counts and nothing else depend on. State serves the
// divide operations, which raise EXCEPT_EBC_DIVIDE_ERROR through it.
typedef UINT64 (*EBC_DATA_OP)(EBC_VM_STATE *State, UINT64 Op1, UINT64 Op2, BOOLEAN Is64);
extern const EBC_DATA_OP DataOpTable[19];

// Fetches both operands of a data operation in any form, runs its DataOpTable entry and
// stores the result. SignedOperands selects sign (TRUE) or zero extension of 32-bit
// operands. The executors run register forms themselves and give it the others.
EFI_STATUS DataOpWorker(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, BOOLEAN SignedOperands);

// Operand 2 of a data operation or CMP: Rn plus the optional 16-bit field (a natural
// index when operand 2 is indirect, else a signed immediate), or the 64- or 32-bit value
// at that address when it is indirect. Sets Length to the instruction length, 2 or 4.
UINT64 FetchOperand2Field(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, UINT32 *Length);
inline UINT64 FetchOperand2(EBC_VM_STATE *State, UINT32 Opcode, UINT32 Operands, UINT32 *Length) {
  if (((Opcode & OPCODE_MODIFIER_HIGH) | (Operands & OPERAND2_INDIRECT)) == 0) {
    *Length = 2;
    return State->R[Operand2Register(Operands)];
  }
  return FetchOperand2Field(State, Opcode, Operands, Length);
}

// Length of a JMP by opcode bits 7 and 6.
extern const UINT8 JmpLengthTable[4];
