/*
 * Builds the outermost frame inside the caller's vector and keeps raw addresses of it in State, so
 * the vector must not reallocate or be destroyed while State is in use.
 */
#include "tools/ebc-as/EbcVmFrame.h"

namespace ebc {

void PrepareEntryFrame(EBC_VM_STATE &State, std::vector<uint64_t> &Stack, uint64_t Ip) {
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
