// AllocatePages and FreePages: every run of pages is its own anonymous mapping of the
// process (executable for the code types), so an address the caller asks for is given
// only when nothing of the process lies there. Freeing may take any whole pages of a
// run; what is left stays allocated.
#include <sys/mman.h>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

constexpr uint64_t kPage = EFI_PAGE_SIZE;
// The highest address a user mapping of the process can end at.
constexpr uint64_t kTopOfUserSpace = 0x00007FFFFFFFF000ull;
// How far down an AllocateMaxAddress search goes before giving up.
constexpr unsigned kMaxAddressTries = 4096;

bool IsCodeType(EFI_MEMORY_TYPE Type) {
  return Type == EfiLoaderCode || Type == EfiBootServicesCode || Type == EfiRuntimeServicesCode;
}

// Maps Size bytes exactly at Address, or returns null.
void *MapAt(uint64_t Address, uint64_t Size, int Protection) {
  void *Want = reinterpret_cast<void *>(Address);
  void *Got = mmap(Want, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got == MAP_FAILED) return nullptr;
  if (Got != Want) {
    munmap(Got, Size);
    return nullptr;
  }
  return Got;
}

void *MapBelow(uint64_t Limit, uint64_t Size, int Protection) {
  uint64_t Top = std::min(Limit, kTopOfUserSpace);
  if (Top < Size) return nullptr;
  uint64_t Step = std::max<uint64_t>(Size, 1u << 20);
  uint64_t Address = (Top - Size) & ~(kPage - 1);
  for (unsigned Try = 0; Try < kMaxAddressTries; Try++) {
    if (void *Block = MapAt(Address, Size, Protection); Block != nullptr) return Block;
    if (Address < Step + (1u << 16)) break;
    Address -= Step;
  }
  return nullptr;
}

EFI_STATUS EFIAPI AllocatePagesService(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS *Memory) {
  ServiceCall Call(Service::AllocatePages, {Type, MemoryType, Pages, U(Memory)});
  Firmware::State &S = Core();
  if (Memory == nullptr || Type > AllocateAddress || !IsAllocatableType(MemoryType)) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  if (Pages == 0 || Pages > (kTopOfUserSpace / kPage)) return Call.Return(EFI_OUT_OF_RESOURCES);
  if (S.FailingPoolTypes.count(MemoryType) != 0) return Call.Return(EFI_OUT_OF_RESOURCES);
  uint64_t Size = Pages * kPage;
  int Protection = PROT_READ | PROT_WRITE | (IsCodeType(MemoryType) ? PROT_EXEC : 0);
  void *Block = nullptr;
  switch (Type) {
    case AllocateAnyPages: {
      void *Mapped = mmap(nullptr, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      Block = Mapped == MAP_FAILED ? nullptr : Mapped;
      break;
    }
    case AllocateMaxAddress:
      // The limit is the highest address the run may cover.
      if (*Memory == UINT64_MAX || *Memory + 1 > Size)
        Block = MapBelow(*Memory == UINT64_MAX ? *Memory : *Memory + 1, Size, Protection);
      break;
    case AllocateAddress:
      if ((*Memory & (kPage - 1)) == 0 && *Memory != 0) Block = MapAt(*Memory, Size, Protection);
      if (Block == nullptr) return Call.Return(EFI_NOT_FOUND);
      break;
  }
  if (Block == nullptr) return Call.Return(Type == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
  S.PageRuns[U(Block)] = PageRun{Pages, MemoryType};
  *Memory = U(Block);
  MemoryMapChanged(S);
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI FreePagesService(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  ServiceCall Call(Service::FreePages, {Memory, Pages});
  Firmware::State &S = Core();
  if ((Memory & (kPage - 1)) != 0 || Pages == 0 || Pages > (kTopOfUserSpace / kPage)) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  auto It = S.PageRuns.upper_bound(Memory);
  if (It == S.PageRuns.begin()) return Call.Return(EFI_NOT_FOUND);
  --It;
  uint64_t Start = It->first;
  PageRun Run = It->second;
  uint64_t End = Start + Run.Pages * kPage;
  uint64_t FreeEnd = Memory + Pages * kPage;
  if (Memory < Start || FreeEnd > End) return Call.Return(EFI_NOT_FOUND);
  munmap(reinterpret_cast<void *>(Memory), Pages * kPage);
  S.PageRuns.erase(It);
  if (Memory > Start) S.PageRuns[Start] = PageRun{(Memory - Start) / kPage, Run.Type};
  if (FreeEnd < End) S.PageRuns[FreeEnd] = PageRun{(End - FreeEnd) / kPage, Run.Type};
  MemoryMapChanged(S);
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitPageServices(EFI_BOOT_SERVICES &Boot) {
  Boot.AllocatePages = AllocatePagesService;
  Boot.FreePages = FreePagesService;
}

void ReleasePages(Firmware::State &S) {
  for (auto &[Address, Run] : S.PageRuns) munmap(reinterpret_cast<void *>(Address), Run.Pages * kPage);
  S.PageRuns.clear();
}

}  // namespace hostfw
