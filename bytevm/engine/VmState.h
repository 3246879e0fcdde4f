// The state of one EBC execution, the severity words of VM exceptions, and the entry
// points of the execution engine.
#pragma once

#include "platform/DebugSupport.h"

struct EBC_VM_STATE {
  UINT64 R[8];               // general registers; R0 is the VM stack pointer, R7 the result
  UINT64 Flags;              // bit 0 condition, bit 1 single step; other bits kept as they are
  UINT64 Ip;                 // address of the instruction being executed
  UINT32 RunControl;         // RUN_STOP, RUN_NOT_EXECUTED, RUN_CHECKED, RUN_STACK_UNCHECKED
  UINT64 ReturnSlotAddress;  // R0 after the entry frame was built; a RET that finds it ends the run
  UINT64 StackGuardAddress;  // the guard word at the top of the VM stack
  EFI_HANDLE ImageHandle;    // for an image entry point; null otherwise
  UINT64 FramePointer;       // saved-frame-pointer slot of the running EBC function
  UINT64 StackBase;          // base of the leased VM stack
  UINT64 StackLowLimit;      // StackBase + 4096; R0 must stay strictly above it
  // Private to the engine, after the fields above: an R0 at or below it sends the loop to
  // its slow path after an instruction. The loop keeps it at the stack check's low limit
  // (0 once the check is disarmed); a stop and the single-step bit raise it to its
  // maximum, so that the loop's one comparison of R0 also catches them.
  UINT64 LoopLimit;
};
static_assert(OFFSET_OF(EBC_VM_STATE, Flags) == 64);
static_assert(OFFSET_OF(EBC_VM_STATE, Ip) == 72);
static_assert(OFFSET_OF(EBC_VM_STATE, RunControl) == 80);
static_assert(OFFSET_OF(EBC_VM_STATE, ReturnSlotAddress) == 88);
static_assert(OFFSET_OF(EBC_VM_STATE, StackGuardAddress) == 96);
static_assert(OFFSET_OF(EBC_VM_STATE, ImageHandle) == 104);
static_assert(OFFSET_OF(EBC_VM_STATE, FramePointer) == 112);
static_assert(OFFSET_OF(EBC_VM_STATE, StackBase) == 120);
static_assert(OFFSET_OF(EBC_VM_STATE, StackLowLimit) == 128);
static_assert(OFFSET_OF(EBC_VM_STATE, LoopLimit) == 136);
static_assert(sizeof(EBC_VM_STATE) == 144);

#define RUN_STOP 0x00000001U
// Set with RUN_STOP by an empty table entry: the opcode was not executed, so neither the
// single-step exception nor the stack check follows it.
#define RUN_NOT_EXECUTED 0x00000002U
// Set with RUN_STOP by the outermost RET, which has already raised the single-step
// exception and made the stack check that follow it: the loop leaves without them.
#define RUN_CHECKED 0x00000004U
// Set by the loop for a run whose guard word was not intact at its start, and once the
// stack fault has been raised: no stack check from then on.
#define RUN_STACK_UNCHECKED 0x00000008U

#define FLAGS_CONDITION 0x1ULL
#define FLAGS_SINGLE_STEP 0x2ULL

// LoopLimit while the loop must take its slow path: every R0 is at or below it.
#define LOOP_LIMIT_TRIPPED 0xFFFFFFFFFFFFFFFFULL

// Ends the run once the current instruction is complete. Every setter of RUN_STOP goes
// through here, so that the loop's fast check sees it.
inline VOID StopVm(EBC_VM_STATE *State) {
  State->RunControl |= RUN_STOP;
  State->LoopLimit = LOOP_LIMIT_TRIPPED;
}

// Stores Flags. Every writer of Flags during a run but the compares, which change the
// condition bit only, goes through here, so that the loop's fast check sees a set
// single-step bit.
inline VOID SetVmFlags(EBC_VM_STATE *State, UINT64 Flags) {
  State->Flags = Flags;
  if ((Flags & FLAGS_SINGLE_STEP) != 0) {
    State->LoopLimit = LOOP_LIMIT_TRIPPED;
  }
}

#define VM_STACK_GUARD_VALUE 0x00000000DEADBEEFULL

// Severity words; a word is fatal when bit 31 is set.
#define SEVERITY_FATAL 0x80000000U
#define SEVERITY_ERROR 0x40000000U
#define SEVERITY_WARNING 0x20000000U
#define SEVERITY_NONE 0x00000000U

// Size of a natural unit: a pointer of the processor the VM runs on.
#define NATURAL_UNIT 8

// Runs the execution until RUN_STOP. EFI_SUCCESS, or EFI_UNSUPPORTED when it stopped
// on an opcode with no executor. The result of the execution is R7.
EFI_STATUS RunVmLoop(EBC_VM_STATE *State);

// Raises a VM exception: a fatal Severity sets RUN_STOP, then the exception goes to its
// registered callback, whose register changes are copied back. Always EFI_SUCCESS.
EFI_STATUS RaiseVmException(EFI_EXCEPTION_TYPE ExceptionType, UINT32 Severity, EBC_VM_STATE *State);

// Decoded natural index of the W-bit field at Ip + Offset, sign-extended to 64 bits.
INT64 DecodeIndex16(EBC_VM_STATE *State, UINT32 Offset);
INT64 DecodeIndex32(EBC_VM_STATE *State, UINT32 Offset);
INT64 DecodeIndex64(EBC_VM_STATE *State, UINT32 Offset);
