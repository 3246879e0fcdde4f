// Guard bytes around every pool block, and who allocated and freed it. A block of Size
// bytes is laid out as kGuardFront guard bytes, the caller's Size bytes, then guard bytes
// up to the next 16-byte multiple plus kGuardBack: an overrun or underrun changes them,
// which FreePool, the unloading of an image and the end of the run check. The allocating
// and freeing calls are kept as sites: the return address of a native caller, or the Ip
// of the EBC CALLEX when the caller is the interpreter running EBC code.
// Runs of pages are guarded otherwise: an inaccessible page follows each run, so that an
// overrun faults at the access (DescribeGuardPageAccess), and their frees are checked
// against the runs handed out and freed, as FreePool's are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hostfw {

constexpr size_t kGuardFront = 16;
constexpr size_t kGuardBack = 16;
constexpr uint8_t kGuardByte = 0xFD;

// The place of an allocating or freeing call.
struct PoolSite {
  uint64_t Address = 0;  // 0: efihost itself
  bool Ebc = false;      // Address is the Ip of an EBC instruction
  // For EBC, the return addresses of the calls that led there (0 where there are fewer):
  // the call to a library's allocation wrapper is in the first.
  std::array<uint64_t, 3> Callers{};
};

// The site of the service's caller: ReturnAddress is the service's own return address,
// Sp its stack pointer (where the search for the EBC execution starts).
PoolSite CallerSite(const void *ReturnAddress, uintptr_t Sp);
// "IMAGE: NAME (IMAGE+0xRVA), EBC, called from NAME, from NAME", or "efihost itself".
std::string DescribeSite(const PoolSite &Site);

// "EfiBootServicesData", or "memory type N" past the types that have a name here.
std::string MemoryTypeName(uint32_t Type);

// The bytes a block of Size needs with its guards.
size_t GuardSpan(size_t Size);
// Fills the guards of a block whose caller's bytes start at Block.
void FillGuards(uint8_t *Block, size_t Size);
// The offset from Block of the first changed guard byte (negative before the block), or
// 0 when all are intact; Count gets how many changed.
std::ptrdiff_t DamagedGuard(const uint8_t *Block, size_t Size, size_t &Count);

// The report of an access at Address when it lies in the guard page after a run of pages:
// "memory error: overrun of N pages at 0xADDRESS (TYPE): ..." and the allocating site;
// empty when Address is in no guard page.
std::string DescribeGuardPageAccess(uint64_t Address);

// The report of a memory error, line by line ("memory error: ..." then indented lines).
using MemoryErrorHook = std::function<void(const std::string &Report)>;

}  // namespace hostfw
