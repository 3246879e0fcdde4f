// The EBC engine on arbitrary code inside the sandbox arena. Input layout:
//   byte 0       Flags of the VM state (bit 0 condition, bit 1 single step)
//   bytes 1-14   R1 to R7 as 16-bit offsets into the arena (little-endian)
//   the rest     code, copied to the start of the arena (at most kCodeBytes)
// The VM stack is the top half of the arena with its guard word and entry frame, as the
// entry routine lays them out. Findings: a sanitizer report, an exception type the engine
// never raises, a run that goes on after the fetch budget stopped it, a CALLEX that
// breaks its calling contract, or a run that ends in a state its caller cannot use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytevm/engine/VmHost.h"
#include "fuzz/bytevm/engine/Sandbox.h"

namespace {

constexpr size_t kHeaderBytes = 15;
constexpr size_t kCodeBytes = 0x4000;
constexpr uint64_t kStackOffset = 0x8000;
constexpr uint64_t kGuardOffset = kArenaBytes - 8;
constexpr uint64_t kReturnMarker = 0x1234567887654321ULL;
constexpr uint64_t kBudget = 4096;
// After the budget runs out the current instruction still fetches its operands: at most
// its head and two 64-bit fields read unaligned, byte by byte (17 fetches).
constexpr uint64_t kMostFetchesOfOneInstruction = 32;
constexpr uint64_t kThunkTag = 0x7700000000000000ULL;

// The types the engine raises: no DEBUG, OVERFLOW or UNDEFINED.
constexpr uint32_t kRaisedTypes = 1u << EXCEPT_EBC_DIVIDE_ERROR | 1u << EXCEPT_EBC_BREAKPOINT |
                                  1u << EXCEPT_EBC_INVALID_OPCODE | 1u << EXCEPT_EBC_STACK_FAULT |
                                  1u << EXCEPT_EBC_ALIGNMENT_CHECK | 1u << EXCEPT_EBC_INSTRUCTION_ENCODING |
                                  1u << EXCEPT_EBC_BAD_BREAK | 1u << EXCEPT_EBC_SINGLE_STEP;

EFI_EXCEPTION_TYPE LastRaised;

[[noreturn]] void Finding(const char *What, uint64_t Value) {
  std::fprintf(stderr, "ebc engine finding: %s (0x%llx)\n", What, (unsigned long long)Value);
  abort();
}

}  // namespace

// The engine's host, as VmHost.h names it.
EBC_VM_STATE *volatile RunningVmState;

// Exceptions are recorded and checked; the debugger stand-in changes no register.
VOID DispatchException(EFI_EXCEPTION_TYPE ExceptionType, EBC_VM_STATE *State) {
  if (ExceptionType < 0 || ExceptionType > MAX_EBC_EXCEPTION || (kRaisedTypes & (1u << ExceptionType)) == 0) {
    Finding("exception type the engine never raises", (uint64_t)ExceptionType);
  }
  if (State != RunningVmState) Finding("exception raised for a state that is not running", 0);
  LastRaised = ExceptionType;
}

// CALLEX stand-in: a native function that returns a value derived from its target.
VOID CallOutFromVm(EBC_VM_STATE *State, UINT64 Target, UINT64 ArgStart, UINT64 CallerFramePointer,
                   UINT32 InstructionSize) {
  if (InstructionSize != 2 && InstructionSize != 6 && InstructionSize != 10) {
    Finding("CALLEX with an instruction size other than 2, 6 or 10", InstructionSize);
  }
  if (ArgStart != State->R[0]) Finding("CALLEX argument block is not R0", ArgStart);
  State->R[7] = Target ^ 0xA5A5A5A5A5A5A5A5ULL;
  State->Ip += InstructionSize;
}

// BREAK 5 stand-in: odd entry points are refused as the driver refuses them.
EFI_STATUS BuildThunk(EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk, UINT32 Flags) {
  if (((uint64_t)EbcEntryPoint & 1) != 0) return EFI_INVALID_PARAMETER;
  *Thunk = (VOID *)(kThunkTag | ((uint64_t)EbcEntryPoint & 0xFFFF));
  return EFI_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) return 0;
  std::memset(Arena, 0, kArenaBytes);
  size_t CodeSize = Size - kHeaderBytes < kCodeBytes ? Size - kHeaderBytes : kCodeBytes;
  std::memcpy(Arena, Data + kHeaderBytes, CodeSize);

  EBC_VM_STATE State{};
  State.Flags = Data[0] & (FLAGS_CONDITION | FLAGS_SINGLE_STEP);
  for (unsigned Reg = 1; Reg < 8; Reg++) {
    State.R[Reg] = ArenaAddress((uint64_t)Data[2 * Reg - 1] | (uint64_t)Data[2 * Reg] << 8);
  }
  State.StackBase = ArenaAddress(kStackOffset);
  State.StackLowLimit = State.StackBase + 4096;
  State.StackGuardAddress = ArenaAddress(kGuardOffset);
  uint64_t Guard = VM_STACK_GUARD_VALUE, SavedFrame = 0, Marker = kReturnMarker;
  std::memcpy(Arena + kGuardOffset, &Guard, 8);
  std::memcpy(Arena + kGuardOffset - 8, &SavedFrame, 8);
  std::memcpy(Arena + kGuardOffset - 16, &Marker, 8);
  State.R[0] = State.StackGuardAddress - 16;
  State.ReturnSlotAddress = State.R[0];
  State.Ip = ArenaAddress(0);

  FetchBudget = kBudget;
  FetchesPastBudget = 0;
  LastRaised = -1;
  EFI_STATUS Status = RunVmLoop(&State);

  if (RunningVmState != nullptr) Finding("the run left RunningVmState set", 0);
  if ((State.RunControl & RUN_STOP) == 0) Finding("the run returned without RUN_STOP", State.RunControl);
  if (FetchesPastBudget > kMostFetchesOfOneInstruction) {
    Finding("the run went on after the budget stopped it", FetchesPastBudget);
  }
  if (Status == EFI_UNSUPPORTED) {
    if (LastRaised != EXCEPT_EBC_INVALID_OPCODE) Finding("EFI_UNSUPPORTED without an invalid opcode", LastRaised);
  } else if (Status != EFI_SUCCESS) {
    Finding("the run ended with a status other than EFI_SUCCESS or EFI_UNSUPPORTED", Status);
  }
  return 0;
}
