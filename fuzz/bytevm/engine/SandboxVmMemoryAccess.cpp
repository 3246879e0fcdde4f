// The engine's memory access functions for the fuzzer: addresses wrap into the arena.
// The arena is aligned to its size, so an aligned access of any width stays inside it and
// an unaligned fetch is assembled byte by byte.
#include "bytevm/engine/VmHost.h"
#include "bytevm/engine/VmMemoryAccess.h"
#include "fuzz/bytevm/engine/Sandbox.h"

alignas(kArenaBytes) uint8_t Arena[kArenaBytes];
uint64_t FetchBudget;
uint64_t FetchesPastBudget;

namespace {

template <typename T>
T Load(UINT64 Address) {
  T Value = 0;
  for (unsigned Index = 0; Index < sizeof(T); Index++) {
    Value |= (T)((T)Arena[(Address + Index) & (kArenaBytes - 1)] << (8 * Index));
  }
  return Value;
}

template <typename T>
void Store(UINT64 Address, T Value) {
  for (unsigned Index = 0; Index < sizeof(T); Index++) {
    Arena[(Address + Index) & (kArenaBytes - 1)] = (UINT8)(Value >> (8 * Index));
  }
}

template <typename T>
T Fetch(UINT64 Address) {
  if (FetchBudget > 0) {
    FetchBudget--;
  } else {
    FetchesPastBudget++;
    if (RunningVmState != nullptr) StopVm(RunningVmState);
  }
  return Load<T>(Address);
}

}  // namespace

UINT8 VmLoad8(UINT64 Address) { return Load<UINT8>(Address); }
UINT16 VmLoad16(UINT64 Address) { return Load<UINT16>(Address); }
UINT32 VmLoad32(UINT64 Address) { return Load<UINT32>(Address); }
UINT64 VmLoad64(UINT64 Address) { return Load<UINT64>(Address); }
VOID VmStore8(UINT64 Address, UINT8 Value) { Store(Address, Value); }
VOID VmStore16(UINT64 Address, UINT16 Value) { Store(Address, Value); }
VOID VmStore32(UINT64 Address, UINT32 Value) { Store(Address, Value); }
VOID VmStore64(UINT64 Address, UINT64 Value) { Store(Address, Value); }
UINT8 VmFetch8(UINT64 Address) { return Fetch<UINT8>(Address); }
UINT16 VmFetch16(UINT64 Address) { return Fetch<UINT16>(Address); }
UINT32 VmFetch32(UINT64 Address) { return Fetch<UINT32>(Address); }
UINT64 VmFetch64(UINT64 Address) { return Fetch<UINT64>(Address); }
