// Definitions of the engine's memory access functions that record each access, then
// perform it. Linked ahead of the engine library, they take the place of its own.
#include "tests/bytevm/engine/TrackingVmMemoryAccess.h"

#include <cstring>

#include "bytevm/engine/VmMemoryAccess.h"

// Grows until a test clears it, as no function here empties it. Code fetches are logged too, in
// sequence with the loads and stores.
std::vector<VmAccess> VmAccessLog;

void PrintTo(const VmAccess &A, std::ostream *Out) {
  // Bytes times 8 gives the width, so a 4-byte load prints as load32. It goes out before std::hex
  // is set, and std::dec at the end keeps later numbers decimal.
  const char *Kind = A.Kind == AccessKind::Load ? "load" : A.Kind == AccessKind::Store ? "store" : "fetch";
  *Out << Kind << A.Bytes * 8 << " @0x" << std::hex << A.Address << " = 0x" << A.Value << std::dec;
}

std::vector<VmAccess> DataAccesses() {
  std::vector<VmAccess> Data;
  for (const VmAccess &A : VmAccessLog) {
    if (A.Kind != AccessKind::Fetch) {
      Data.push_back(A);
    }
  }
  return Data;
}

namespace {

template <typename T>
T Load(AccessKind Kind, UINT64 Address) {
  // memcpy lets the address be unaligned for T. The entry is pushed after the read because it
  // holds the value found, widened to 64 bits.
  T Value;
  std::memcpy(&Value, reinterpret_cast<const void *>(Address), sizeof(T));
  VmAccessLog.push_back({Kind, Address, sizeof(T), Value});
  return Value;
}

// T is deduced from Value, so the parameter type of a VmStore function sets both the width written
// and the logged byte count.
template <typename T>
void Store(UINT64 Address, T Value) {
  VmAccessLog.push_back({AccessKind::Store, Address, sizeof(T), Value});
  std::memcpy(reinterpret_cast<void *>(Address), &Value, sizeof(T));
}

}  // namespace

UINT8 VmLoad8(UINT64 Address) { return Load<UINT8>(AccessKind::Load, Address); }
UINT16 VmLoad16(UINT64 Address) { return Load<UINT16>(AccessKind::Load, Address); }
UINT32 VmLoad32(UINT64 Address) { return Load<UINT32>(AccessKind::Load, Address); }
UINT64 VmLoad64(UINT64 Address) { return Load<UINT64>(AccessKind::Load, Address); }
VOID VmStore8(UINT64 Address, UINT8 Value) { Store(Address, Value); }
VOID VmStore16(UINT64 Address, UINT16 Value) { Store(Address, Value); }
VOID VmStore32(UINT64 Address, UINT32 Value) { Store(Address, Value); }
VOID VmStore64(UINT64 Address, UINT64 Value) { Store(Address, Value); }
// Fetches read just as loads do; the Fetch kind is what lets DataAccesses leave them out.
UINT8 VmFetch8(UINT64 Address) { return Load<UINT8>(AccessKind::Fetch, Address); }
UINT16 VmFetch16(UINT64 Address) { return Load<UINT16>(AccessKind::Fetch, Address); }
UINT32 VmFetch32(UINT64 Address) { return Load<UINT32>(AccessKind::Fetch, Address); }
UINT64 VmFetch64(UINT64 Address) { return Load<UINT64>(AccessKind::Fetch, Address); }
