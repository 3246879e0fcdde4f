// EBC workloads with results known in advance, run through the real bytevm.efi in the
// emulated firmware: the allocation sweep runs one of them under every failing
// allocation, the soak runs them all while the debug timer interrupts them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/EbcProtocol.h"
#include "tools/ebc-as/EbcEncoder.h"

namespace robustness {

// EBC code in one buffer, so that the 32-bit offsets BREAK 5 reads always fit.
class CodeArena {
 public:
  // Copies the code in at an 8-byte boundary and returns its address.
  uint64_t Add(const ebc::Program &P);
  // Eight zero bytes at an 8-byte boundary.
  uint64_t AddSlot();

 private:
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(1 << 16);
  size_t Used = 0;
};

// An image entry point that makes a function thunk with BREAK 5 for "return argument 1
// plus one", and calls it with 0x1234 from native code through CALLEX: every crossing of
// the driver (image entry, BREAK 5, CALLEX out, a nested function entry) in one run.
struct CrossingWorkload {
  static constexpr uint64_t kArgument = 0x1234;
  static constexpr uint64_t kResult = kArgument + 1;
  uint64_t Entry = 0;
  uint64_t Slot = 0;      // where BREAK 5 finds the offset; the result when BREAK 5 failed
  uint64_t Function = 0;  // the EBC function BREAK 5 makes the thunk for
  // Puts the offset back into the slot, which BREAK 5 replaced with the thunk address.
  void Rearm() const;
};
CrossingWorkload AddCrossingWorkload(CodeArena &Arena);

// The soak's workloads: each an EBC image entry point and the result it must return.
struct Workload {
  std::string Name;
  uint64_t Entry = 0;
  uint64_t Expected = 0;
};
std::vector<Workload> AddSoakWorkloads(CodeArena &Arena);

// Calls an image-entry thunk as the image loader does.
uint64_t CallImageThunk(void *Thunk, EFI_HANDLE Image, EFI_SYSTEM_TABLE *Table);

}  // namespace robustness
