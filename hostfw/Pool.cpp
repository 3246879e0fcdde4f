// Pool memory. Data pool comes from the C heap (so the sanitizers watch it); code pool
// is carved from one read-write-execute arena. Every live block is known, so a double
// free or a free of a foreign pointer is reported instead of corrupting the heap, and
// every block has guard bytes around it (PoolGuard.h), checked when it is freed.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostfw/Core.h"
#include "hostfw/EbcVmStates.h"

namespace hostfw {
namespace {

constexpr size_t kArenaSize = 64u << 20;
constexpr size_t kPoolAlignment = 16;  // at least the 8 bytes callers rely on
// The arena's first bytes stay unused so that no block starts at the mapping's start
// (sanitizers read a few bytes before a called function).
constexpr size_t kArenaGuard = 64;

bool IsCodeType(EFI_MEMORY_TYPE Type) {
  return Type == EfiLoaderCode || Type == EfiBootServicesCode || Type == EfiRuntimeServicesCode;
}

size_t RoundUp(size_t Size) { return (Size + kPoolAlignment - 1) & ~(kPoolAlignment - 1); }

VOID *ArenaAllocate(CodeArena &Arena, size_t Size) {
  Size = RoundUp(Size == 0 ? 1 : Size);
  for (auto It = Arena.Free.begin(); It != Arena.Free.end(); ++It) {
    if (It->second < Size) continue;
    size_t Offset = It->first;
    size_t Left = It->second - Size;
    Arena.Free.erase(It);
    if (Left != 0) Arena.Free[Offset + Size] = Left;
    return Arena.Base + Offset;
  }
  return nullptr;
}

void ArenaFree(CodeArena &Arena, VOID *Block, size_t Size) {
  size_t Offset = static_cast<uint8_t *>(Block) - Arena.Base;
  Size = RoundUp(Size == 0 ? 1 : Size);
  auto [It, Inserted] = Arena.Free.emplace(Offset, Size);
  // Merge with the neighbours so that the arena does not fragment.
  auto Next = std::next(It);
  if (Next != Arena.Free.end() && It->first + It->second == Next->first) {
    It->second += Next->second;
    Arena.Free.erase(Next);
  }
  if (It != Arena.Free.begin()) {
    auto Previous = std::prev(It);
    if (Previous->first + Previous->second == It->first) {
      Previous->second += It->second;
      Arena.Free.erase(It);
    }
  }
}

std::string BlockText(uintptr_t Address, const PoolBlock &Block) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "pool block 0x%llX (%zu bytes of %s)", static_cast<unsigned long long>(Address),
                Block.Size, MemoryTypeName(Block.Type).c_str());
  return Text;
}

// False, with the report, when the guards of the block at Address have changed.
bool CheckBlock(Firmware::State &S, uintptr_t Address, const PoolBlock &Block, const PoolSite *Freeing,
                const std::string &When) {
  size_t Count = 0;
  std::ptrdiff_t First = DamagedGuard(reinterpret_cast<const uint8_t *>(Address), Block.Size, Count);
  if (Count == 0) return true;
  char Where[96];
  std::snprintf(Where, sizeof(Where), ": %zu guard byte%s %s it changed, the first at %s%td", Count,
                Count == 1 ? "" : "s", First < 0 ? "before" : "after", First < 0 ? "" : "+", First);
  std::string Report = std::string("memory error: ") + (First < 0 ? "underrun" : "overrun") + " of " +
                       BlockText(Address, Block) + Where + ", found " + When + "\n";
  Report += "  allocated by " + DescribeSite(Block.Allocated) + "\n";
  if (Freeing != nullptr) Report += "  freed by " + DescribeSite(*Freeing) + "\n";
  if (S.MemoryError) {
    S.MemoryError(Report);
  } else {
    S.Fail(BlockText(Address, Block) + ": guard bytes changed (an overrun or underrun)");
  }
  return false;
}

std::string ReportDoubleFree(uintptr_t Address, const FreedPoolBlock &Freed, const PoolSite &Site) {
  return "memory error: double free of " + BlockText(Address, Freed.Block) + "\n  allocated by " +
         DescribeSite(Freed.Block.Allocated) + "\n  freed first by " + DescribeSite(Freed.Freed) +
         "\n  freed again by " + DescribeSite(Site) + "\n";
}

std::string ReportForeignFree(uintptr_t Address, const PoolSite &Site) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "memory error: FreePool of 0x%llX, which no AllocatePool returned\n",
                static_cast<unsigned long long>(Address));
  return Text + ("  freed by " + DescribeSite(Site) + "\n");
}

// The services know their caller, so that a memory error names the image and its call.
__attribute__((noinline)) EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  PoolSite Site = CallerSite(__builtin_return_address(0), U(__builtin_frame_address(0)));
  ServiceCall Call(Service::AllocatePool, {PoolType, Size});
  return Call.Return(PoolAllocateAt(PoolType, Size, Buffer, Site));
}

__attribute__((noinline)) EFI_STATUS EFIAPI FreePoolService(VOID *Buffer) {
  PoolSite Site = CallerSite(__builtin_return_address(0), U(__builtin_frame_address(0)));
  ServiceCall Call(Service::FreePool, {U(Buffer)});
  return Call.Return(PoolFreeAt(Buffer, Site));
}

}  // namespace

// Conventional memory is free memory, persistent and unaccepted memory are not the
// firmware's to hand out; types between the last known one and the OEM range do not exist.
bool IsAllocatableType(EFI_MEMORY_TYPE Type) {
  constexpr uint32_t kPersistentMemory = 14;
  constexpr uint32_t kUnacceptedMemory = 15;
  if (Type == EfiConventionalMemory || Type == kPersistentMemory || Type == kUnacceptedMemory) return false;
  return Type < EfiMaxMemoryType || Type >= 0x70000000u;
}

EFI_STATUS PoolAllocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return PoolAllocateAt(Type, Size, Buffer, {});
}

EFI_STATUS PoolFree(VOID *Buffer) { return PoolFreeAt(Buffer, {}); }

EFI_STATUS PoolAllocateAt(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, const PoolSite &Site) {
  Firmware::State &S = Core();
  if (Buffer == nullptr || !IsAllocatableType(Type)) return EFI_INVALID_PARAMETER;
  if (S.FailAllocationCountdown != 0 && --S.FailAllocationCountdown == 0) return EFI_OUT_OF_RESOURCES;
  if (S.FailingPoolTypes.count(Type) != 0) return EFI_OUT_OF_RESOURCES;
  if (Size > (1ull << 32)) return EFI_OUT_OF_RESOURCES;
  bool Code = IsCodeType(Type);
  size_t Span = GuardSpan(Size);
  auto *Raw = static_cast<uint8_t *>(Code ? ArenaAllocate(S.Arena, Span) : std::aligned_alloc(kPoolAlignment, Span));
  if (Raw == nullptr) return EFI_OUT_OF_RESOURCES;
  uint8_t *Block = Raw + kGuardFront;
  FillGuards(Block, Size);
  S.LivePool[U(Block)] = PoolBlock{Size, Type, Code, Site};
  if (S.PoolHook) S.PoolHook(Block, Size, Type);
  S.MemoryMapKey++;
  S.FreedPool.erase(U(Block));
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS PoolFreeAt(VOID *Buffer, const PoolSite &Site) {
  Firmware::State &S = Core();
  auto It = S.LivePool.find(U(Buffer));
  if (It == S.LivePool.end()) {
    char Text[96];
    auto Freed = S.FreedPool.find(U(Buffer));
    bool Twice = Freed != S.FreedPool.end();
    std::snprintf(Text, sizeof(Text), "FreePool(%p): %s", Buffer,
                  Twice ? "double free of a pool block" : "not a pool block (foreign pointer)");
    // With a memory-error hook the report says it all.
    if (!S.MemoryError) S.Fail(Text);
    if (S.MemoryError)
      S.MemoryError(Twice ? ReportDoubleFree(U(Buffer), Freed->second, Site) : ReportForeignFree(U(Buffer), Site));
    return EFI_INVALID_PARAMETER;
  }
  PoolBlock Block = It->second;
  CheckBlock(S, U(Buffer), Block, &Site, "when it is freed");
  uint8_t *Raw = static_cast<uint8_t *>(Buffer) - kGuardFront;
  if (Block.Code) {
    ArenaFree(S.Arena, Raw, GuardSpan(Block.Size));
  } else {
    std::free(Raw);
  }
  S.LivePool.erase(It);
  S.MemoryMapKey++;
  S.FreedPool[U(Buffer)] = FreedPoolBlock{Block, Site};
  return EFI_SUCCESS;
}

size_t CheckPoolGuards(Firmware::State &S, const std::string &When) {
  size_t Damaged = 0;
  for (const auto &[Address, Block] : S.LivePool) Damaged += CheckBlock(S, Address, Block, nullptr, When) ? 0 : 1;
  return Damaged;
}

void InitPool(Firmware::State &S) {
  void *Memory = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Memory == MAP_FAILED) {
    std::fprintf(stderr, "hostfw: cannot map the executable code pool arena\n");
    std::abort();
  }
  S.Arena.Base = static_cast<uint8_t *>(Memory);
  S.Arena.Size = kArenaSize;
  S.Arena.Free[kArenaGuard] = kArenaSize - kArenaGuard;
  MainStackTop();  // found now: the search for an EBC caller reads it on every call
  S.Boot.AllocatePool = AllocatePoolService;
  S.Boot.FreePool = FreePoolService;
}

void ReleasePool(Firmware::State &S) {
  for (auto &[Address, Block] : S.LivePool) {
    if (!Block.Code) std::free(reinterpret_cast<uint8_t *>(Address) - kGuardFront);
  }
  S.LivePool.clear();
  munmap(S.Arena.Base, S.Arena.Size);
}

void Firmware::FailNthAllocation(uint64_t N) { Impl->FailAllocationCountdown = N; }

void Firmware::FailAllocationsOfType(EFI_MEMORY_TYPE PoolType, bool On) {
  if (On) {
    Impl->FailingPoolTypes.insert(PoolType);
  } else {
    Impl->FailingPoolTypes.erase(PoolType);
  }
}

size_t Firmware::LivePoolBlocks() const { return Impl->LivePool.size(); }

void Firmware::SetPoolHook(std::function<void(VOID *, size_t, EFI_MEMORY_TYPE)> Hook) {
  Impl->PoolHook = std::move(Hook);
}

void Firmware::SetMemoryErrorHook(std::function<void(const std::string &)> Hook) {
  Impl->MemoryError = std::move(Hook);
}

size_t Firmware::CheckPoolGuards(const std::string &When) { return hostfw::CheckPoolGuards(*Impl, When); }

}  // namespace hostfw
