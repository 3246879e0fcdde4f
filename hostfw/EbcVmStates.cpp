#include "hostfw/EbcVmStates.h"

#include <pthread.h>
#include <fcntl.h>
#include <unistd.h>

#include "bytevm/driver/VmStackPool.h"

namespace hostfw {
namespace {

uintptr_t StackTop = 0;
bool StackTopKnown = false;

// Reads 8 bytes that may lie anywhere: a VM stack word behind a corrupted frame pointer
// must not fault the reporter. The pipe check costs a system call, so the native stack,
// known to be mapped, is read directly.
bool ReadWord(uint64_t Address, uint64_t &Out) {
  static int Probe[2] = {-1, -1};
  if (Probe[0] < 0 && pipe2(Probe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (write(Probe[1], reinterpret_cast<const void *>(Address), 8) != 8) return false;
  return read(Probe[0], &Out, 8) == 8;
}

__attribute__((no_sanitize("address"))) bool LooksLikeState(const EBC_VM_STATE &S) {
  if (S.StackBase == 0 || S.StackLowLimit != S.StackBase + VM_STACK_RESERVE) return false;
  if (S.StackGuardAddress != ((S.StackBase + VM_STACK_SIZE - 8) & ~uint64_t{7})) return false;
  if (S.ReturnSlotAddress <= S.StackLowLimit || S.ReturnSlotAddress >= S.StackGuardAddress) return false;
  if (S.R[0] > S.ReturnSlotAddress || S.R[0] < S.StackBase) return false;
  return S.Ip != 0 && S.FramePointer >= S.R[0] && S.FramePointer <= S.ReturnSlotAddress + 8;
}

}  // namespace

uintptr_t MainStackTop() {
  if (!StackTopKnown) {
    StackTopKnown = true;
    pthread_attr_t Attributes;
    if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
      void *Low = nullptr;
      size_t Size = 0;
      if (pthread_attr_getstack(&Attributes, &Low, &Size) == 0) StackTop = reinterpret_cast<uintptr_t>(Low) + Size;
      pthread_attr_destroy(&Attributes);
    }
  }
  return StackTop;
}

// The stack is read as raw words, redzones included, which the address sanitizer must not
// take for a fault.
__attribute__((no_sanitize("address"))) bool FindVmState(uintptr_t Sp, size_t Bytes, EBC_VM_STATE &Out) {
  uintptr_t Top = StackTop;
  if (Top == 0 || Sp >= Top) return false;
  Sp = (Sp + 7) & ~uintptr_t{7};
  uintptr_t End = Top - Sp < Bytes ? Top : Sp + Bytes;
  for (uintptr_t At = Sp; At + sizeof(EBC_VM_STATE) <= End; At += 8) {
    const auto *Candidate = reinterpret_cast<const EBC_VM_STATE *>(At);
    if (LooksLikeState(*Candidate)) {
      __builtin_memcpy(&Out, Candidate, sizeof(Out));
      return true;
    }
  }
  return false;
}

size_t EbcReturnAddresses(const EBC_VM_STATE &State, uint64_t *Out, size_t Most, bool &ReachedEntry) {
  size_t Count = 0;
  uint64_t Slot = State.FramePointer;
  ReachedEntry = false;
  while (Count < Most) {
    uint64_t Saved = 0, Return = 0;
    if (!ReadWord(Slot, Saved)) break;
    if (Saved == 0) {
      ReachedEntry = Slot == State.ReturnSlotAddress + 8;
      break;
    }
    if (Saved <= Slot || Saved > State.ReturnSlotAddress + 8) break;
    if (!ReadWord(Slot - 8, Return)) break;
    Out[Count++] = Return;
    Slot = Saved;
  }
  return Count;
}

}  // namespace hostfw
