/*
 * Identifies who made a pool call and lays out the guard bytes that reveal writes outside a block.
 * CallerSite records bare addresses at the time of the call, and DescribeSite turns them into text
 * when a report needs it. GuardSpan defines the layout that FillGuards writes and DamagedGuard
 * checks, so all three must agree.
 */
#include "hostfw/PoolGuard.h"

#include "hostfw/EbcImageRegistry.h"
#include "hostfw/EbcVmStates.h"

namespace hostfw {
namespace {

// How far above the service's frame the interpreter's execution record may lie: the
// call-out bridge's copy of the argument block and the interpreter's own frames.
constexpr size_t kStateSearchBytes = 256 * 1024;

size_t RoundUp(size_t Size) { return (Size + 15) & ~size_t{15}; }

}  // namespace

PoolSite CallerSite(const void *ReturnAddress, uintptr_t Sp) {
  auto Address = reinterpret_cast<uint64_t>(ReturnAddress);
  const RegisteredImage *Image = ImageRegistry().At(Address);
  if (Image == nullptr) return {};
  EBC_VM_STATE State;
  // A return address inside an interpreter says nothing about the EBC code it runs, so the site is
  // taken from the VM state found above Sp. Without one, the native address is kept.
  if (!Image->Interpreter || !FindVmState(Sp, kStateSearchBytes, State)) return {Address, false};
  PoolSite Site{State.Ip, true, {}};
  bool Entered = false;
  EbcReturnAddresses(State, Site.Callers.data(), Site.Callers.size(), Entered);
  return Site;
}

std::string DescribeSite(const PoolSite &Site) {
  const RegisteredImage *Image = Site.Address == 0 ? nullptr : ImageRegistry().At(Site.Address);
  if (Image == nullptr) return "efihost itself";
  char Offset[24];
  std::snprintf(Offset, sizeof(Offset), "+0x%llX", static_cast<unsigned long long>(Site.Address - Image->Base));
  std::string Name = ImageRegistry().Name(Site.Address), Place = Image->Name + Offset;
  // An address without a better name is printed once, as in "App: App+0x1234".
  std::string Text = Image->Name + ": " + (Name == Place ? Place : Name + " (" + Place + ")");
  Text += Site.Ebc ? ", EBC" : ", returning there";
  const char *Joint = ", called from ";
  for (uint64_t Caller : Site.Callers) {
    if (Caller == 0) break;
    std::string CallerName = ImageRegistry().Name(Caller);
    // A return address is after its call, which may end the line before.
    std::string Source = ImageRegistry().SourceLine(Caller - 1);
    Text += Joint + (CallerName.empty() ? "?" : CallerName) + (Source.empty() ? "" : " at " + Source);
    Joint = ", from ";
  }
  return Text;
}

std::string MemoryTypeName(uint32_t Type) {
  static const char *const kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",          "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
  };
  return Type < std::size(kNames) ? kNames[Type] : "memory type " + std::to_string(Type);
}

// Size 0 counts as 1, so even an empty block has a rounded body.
size_t GuardSpan(size_t Size) { return kGuardFront + RoundUp(Size == 0 ? 1 : Size) + kGuardBack; }

void FillGuards(uint8_t *Block, size_t Size) {
  __builtin_memset(Block - kGuardFront, kGuardByte, kGuardFront);
  // The tail includes the rounding slack, so a write one byte past Size hits a guard: 20 bytes
  // round to 32, adding 12 to kGuardBack.
  size_t Tail = GuardSpan(Size) - kGuardFront - Size;
  __builtin_memset(Block + Size, kGuardByte, Tail);
}

// Returns the first damaged offset from Block: -1 is the byte just before it, Size the first one
// after. Test Count for damage, because 0 is also a valid offset when Size is 0.
std::ptrdiff_t DamagedGuard(const uint8_t *Block, size_t Size, size_t &Count) {
  Count = 0;
  std::ptrdiff_t First = 0;
  const uint8_t *Front = Block - kGuardFront;
  for (size_t Index = 0; Index < kGuardFront; Index++) {
    if (Front[Index] == kGuardByte) continue;
    if (Count++ == 0) First = -static_cast<std::ptrdiff_t>(kGuardFront - Index);
  }
  size_t Tail = GuardSpan(Size) - kGuardFront - Size;
  for (size_t Index = 0; Index < Tail; Index++) {
    if (Block[Size + Index] == kGuardByte) continue;
    if (Count++ == 0) First = static_cast<std::ptrdiff_t>(Size + Index);
  }
  return First;
}

}  // namespace hostfw
