// Pool memory. Data pool comes from the C heap (so the sanitizers watch it); code pool
// is carved from one read-write-execute arena. Every live block is known, so a double
// free or a free of a foreign pointer is reported instead of corrupting the heap.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostfw/Core.h"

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

EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  ServiceCall Call(Service::AllocatePool, {PoolType, Size});
  return Call.Return(PoolAllocate(PoolType, Size, Buffer));
}

EFI_STATUS EFIAPI FreePoolService(VOID *Buffer) {
  ServiceCall Call(Service::FreePool, {U(Buffer)});
  return Call.Return(PoolFree(Buffer));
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
  Firmware::State &S = Core();
  if (Buffer == nullptr || !IsAllocatableType(Type)) return EFI_INVALID_PARAMETER;
  if (S.FailAllocationCountdown != 0 && --S.FailAllocationCountdown == 0) return EFI_OUT_OF_RESOURCES;
  if (S.FailingPoolTypes.count(Type) != 0) return EFI_OUT_OF_RESOURCES;
  if (Size > (1ull << 32)) return EFI_OUT_OF_RESOURCES;
  bool Code = IsCodeType(Type);
  VOID *Block = Code ? ArenaAllocate(S.Arena, Size) : std::aligned_alloc(kPoolAlignment, RoundUp(Size == 0 ? 1 : Size));
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  S.LivePool[U(Block)] = PoolBlock{Size, Type, Code};
  S.MemoryMapKey++;
  S.FreedPool.erase(U(Block));
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS PoolFree(VOID *Buffer) {
  Firmware::State &S = Core();
  auto It = S.LivePool.find(U(Buffer));
  if (It == S.LivePool.end()) {
    char Text[96];
    bool Twice = S.FreedPool.count(U(Buffer)) != 0;
    std::snprintf(Text, sizeof(Text), "FreePool(%p): %s", Buffer,
                  Twice ? "double free of a pool block" : "not a pool block (foreign pointer)");
    S.Fail(Text);
    return EFI_INVALID_PARAMETER;
  }
  if (It->second.Code) {
    ArenaFree(S.Arena, Buffer, It->second.Size);
  } else {
    std::free(Buffer);
  }
  S.LivePool.erase(It);
  S.MemoryMapKey++;
  S.FreedPool.insert(U(Buffer));
  return EFI_SUCCESS;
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
  S.Boot.AllocatePool = AllocatePoolService;
  S.Boot.FreePool = FreePoolService;
}

void ReleasePool(Firmware::State &S) {
  for (auto &[Address, Block] : S.LivePool) {
    if (!Block.Code) std::free(reinterpret_cast<VOID *>(Address));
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

}  // namespace hostfw
