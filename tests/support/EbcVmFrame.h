// The state an entry routine hands to RunVmLoop, for host code that runs the engine
// directly (the engine tests and benchmarks): a VM stack with its guard word and the
// entry frame of the outermost function.
#pragma once

#include <cstdint>
#include <vector>

#include "bytevm/engine/VmState.h"

namespace ebc {

// The return marker in the outermost frame's return-address slot.
constexpr uint64_t kReturnMarker = 0x1234567887654321ULL;

// Resets State to a fresh execution of the code at Ip on Stack (at least 8 KiB): the guard
// word in the last 8 bytes, below it a zero saved frame pointer and the return marker,
// R0 at the marker, StackLowLimit 4 KiB above the base. Every other field is zero.
inline void PrepareEntryFrame(EBC_VM_STATE &State, std::vector<uint64_t> &Stack, uint64_t Ip) {
  uint64_t Base = reinterpret_cast<uint64_t>(Stack.data());
  uint64_t Top = Base + Stack.size() * 8 - 8;
  State = EBC_VM_STATE{};
  State.StackBase = Base;
  State.StackLowLimit = Base + 4096;
  State.StackGuardAddress = Top;
  Stack[Stack.size() - 1] = VM_STACK_GUARD_VALUE;
  Stack[Stack.size() - 2] = 0;
  Stack[Stack.size() - 3] = kReturnMarker;
  State.R[0] = Top - 16;
  State.ReturnSlotAddress = State.R[0];
  State.Ip = Ip;
}

}  // namespace ebc
