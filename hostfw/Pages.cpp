// AllocatePages and FreePages: every run of pages is its own anonymous mapping of the
// process (executable for the code types), so an address the caller asks for is given
// only when nothing of the process lies there. Freeing may take any whole pages of a
// run; what is left stays allocated.
//
// An inaccessible page follows each run wherever the process has it free, so that an
// overrun faults at the access and is reported as a memory error with the run's
// allocating call (DescribeGuardPageAccess). Guard pages are not the caller's and are not
// in the memory map: an AllocateAddress that asks for one is given it, and the run before
// goes on unguarded. When a run loses pages from its end or middle, the first freed page
// becomes the guard of what is left before it. A FreePages of pages never allocated, of a
// range that is not wholly within one run, or of pages already freed is refused with
// EFI_NOT_FOUND, and reported with the calls that allocated and freed them.
#include <sys/mman.h>

#include <cstdio>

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

uint64_t EndOf(uint64_t Start, const PageRun &Run) { return Start + Run.Pages * kPage; }

std::string RunText(uint64_t Pages, uint64_t Address, EFI_MEMORY_TYPE Type) {
  char Text[96];
  std::snprintf(Text, sizeof(Text), "%llu page%s at 0x%llX (%s)", static_cast<unsigned long long>(Pages),
                Pages == 1 ? "" : "s", static_cast<unsigned long long>(Address), MemoryTypeName(Type).c_str());
  return Text;
}

// The first live run that shares a page with [Start, End), if any.
std::map<uint64_t, PageRun>::iterator OverlappingRun(Firmware::State &S, uint64_t Start, uint64_t End) {
  auto It = S.PageRuns.upper_bound(Start);
  if (It != S.PageRuns.begin() && EndOf(std::prev(It)->first, std::prev(It)->second) > Start) return std::prev(It);
  return It != S.PageRuns.end() && It->first < End ? It : S.PageRuns.end();
}

// An AllocateAddress of [Start, End) is given the guard pages there.
void TakeGuardPages(Firmware::State &S, uint64_t Start, uint64_t End) {
  for (auto &[Address, Run] : S.PageRuns) {
    uint64_t Guard = EndOf(Address, Run);
    if (!Run.Guarded || Guard < Start || Guard >= End) continue;
    munmap(reinterpret_cast<void *>(Guard), kPage);
    Run.Guarded = false;
  }
}

bool MapGuardPage(uint64_t Address) { return Address < kTopOfUserSpace && MapAt(Address, kPage, PROT_NONE) != nullptr; }

// The report of a FreePages that no run covers whole, or empty when [Memory, End) is not
// freed memory either (the caller's report is then of pages never allocated).
std::string ReportBadFreePages(Firmware::State &S, uint64_t Memory, uint64_t Pages, const PoolSite &Site) {
  uint64_t End = Memory + Pages * kPage;
  char Range[64];
  std::snprintf(Range, sizeof(Range), "%llu page%s at 0x%llX", static_cast<unsigned long long>(Pages),
                Pages == 1 ? "" : "s", static_cast<unsigned long long>(Memory));
  if (auto Live = OverlappingRun(S, Memory, End); Live != S.PageRuns.end()) {
    const PageRun &Run = Live->second;
    return std::string("memory error: FreePages of ") + Range + ", which is not wholly within the run of " +
           RunText(Run.Pages, Live->first, Run.Type) + " it overlaps\n  allocated by " + DescribeSite(Run.Allocated) +
           "\n  freed by " + DescribeSite(Site) + "\n";
  }
  for (const auto &[Address, Freed] : S.FreedPages) {
    if (Address >= End || EndOf(Address, Freed.Run) <= Memory) continue;
    bool Same = Address == Memory && Freed.Run.Pages == Pages;
    return std::string("memory error: double FreePages of ") +
           (Same ? RunText(Pages, Memory, Freed.Run.Type)
                 : Range + std::string(", freed before with the run of ") +
                       RunText(Freed.Run.Pages, Address, Freed.Run.Type)) +
           "\n  allocated by " + DescribeSite(Freed.Run.Allocated) + "\n  freed first by " + DescribeSite(Freed.Freed) +
           "\n  freed again by " + DescribeSite(Site) + "\n";
  }
  return std::string("memory error: FreePages of ") + Range + ", which no AllocatePages returned\n  freed by " +
         DescribeSite(Site) + "\n";
}

// The services know their caller, so that a memory error names the image and its call.
__attribute__((noinline)) EFI_STATUS EFIAPI AllocatePagesService(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                                                 UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  PoolSite Site = CallerSite(__builtin_return_address(0), U(__builtin_frame_address(0)));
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
  bool Guarded = false;
  switch (Type) {
    case AllocateAnyPages: {
      // One mapping with room for the guard, so that the guard is always there.
      void *Mapped = mmap(nullptr, Size + kPage, Protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (Mapped == MAP_FAILED) break;
      Block = Mapped;
      Guarded = mprotect(static_cast<uint8_t *>(Mapped) + Size, kPage, PROT_NONE) == 0;
      break;
    }
    case AllocateMaxAddress:
      // The limit is the highest address the run may cover; its guard may lie above it.
      if (*Memory == UINT64_MAX || *Memory + 1 > Size)
        Block = MapBelow(*Memory == UINT64_MAX ? *Memory : *Memory + 1, Size, Protection);
      if (Block != nullptr) Guarded = MapGuardPage(U(Block) + Size);
      break;
    case AllocateAddress:
      if ((*Memory & (kPage - 1)) != 0 || *Memory == 0 || *Memory > kTopOfUserSpace - Size ||
          OverlappingRun(S, *Memory, *Memory + Size) != S.PageRuns.end())
        return Call.Return(EFI_NOT_FOUND);
      TakeGuardPages(S, *Memory, *Memory + Size);
      Block = MapAt(*Memory, Size, Protection);
      if (Block == nullptr) return Call.Return(EFI_NOT_FOUND);
      Guarded = MapGuardPage(*Memory + Size);
      break;
  }
  if (Block == nullptr) return Call.Return(Type == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
  // Pages handed out again are no longer freed ones.
  for (auto It = S.FreedPages.begin(); It != S.FreedPages.end();) {
    bool Overlaps = It->first < U(Block) + Size && EndOf(It->first, It->second.Run) > U(Block);
    It = Overlaps ? S.FreedPages.erase(It) : std::next(It);
  }
  S.PageRuns[U(Block)] = PageRun{Pages, MemoryType, Site, Guarded};
  *Memory = U(Block);
  MemoryMapChanged(S);
  return Call.Return(EFI_SUCCESS);
}

__attribute__((noinline)) EFI_STATUS EFIAPI FreePagesService(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  PoolSite Site = CallerSite(__builtin_return_address(0), U(__builtin_frame_address(0)));
  ServiceCall Call(Service::FreePages, {Memory, Pages});
  Firmware::State &S = Core();
  if ((Memory & (kPage - 1)) != 0 || Pages == 0 || Pages > (kTopOfUserSpace / kPage)) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  uint64_t FreeEnd = Memory + Pages * kPage;
  auto It = S.PageRuns.upper_bound(Memory);
  bool Covered = It != S.PageRuns.begin() && std::prev(It)->first <= Memory &&
                 FreeEnd <= EndOf(std::prev(It)->first, std::prev(It)->second) && FreeEnd > Memory;
  if (!Covered) {
    if (S.MemoryError) S.MemoryError(ReportBadFreePages(S, Memory, Pages, Site));
    return Call.Return(EFI_NOT_FOUND);
  }
  --It;
  uint64_t Start = It->first;
  PageRun Run = It->second;
  uint64_t End = EndOf(Start, Run);
  // What is left before the freed pages keeps a guard: the first freed page. The run's
  // own guard goes with its last page.
  uint64_t UnmapFrom = Memory;
  if (Memory > Start) UnmapFrom += mprotect(reinterpret_cast<void *>(Memory), kPage, PROT_NONE) == 0 ? kPage : 0;
  uint64_t UnmapTo = FreeEnd == End && Run.Guarded ? End + kPage : FreeEnd;
  if (UnmapTo > UnmapFrom) munmap(reinterpret_cast<void *>(UnmapFrom), UnmapTo - UnmapFrom);
  S.PageRuns.erase(It);
  if (Memory > Start)
    S.PageRuns[Start] = PageRun{(Memory - Start) / kPage, Run.Type, Run.Allocated, UnmapFrom > Memory};
  if (FreeEnd < End) S.PageRuns[FreeEnd] = PageRun{(End - FreeEnd) / kPage, Run.Type, Run.Allocated, Run.Guarded};
  S.FreedPages[Memory] = FreedPageRun{PageRun{Pages, Run.Type, Run.Allocated, false}, Site};
  MemoryMapChanged(S);
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitPageServices(EFI_BOOT_SERVICES &Boot) {
  Boot.AllocatePages = AllocatePagesService;
  Boot.FreePages = FreePagesService;
}

void ReleasePages(Firmware::State &S) {
  for (auto &[Address, Run] : S.PageRuns)
    munmap(reinterpret_cast<void *>(Address), (Run.Pages + (Run.Guarded ? 1 : 0)) * kPage);
  S.PageRuns.clear();
  S.FreedPages.clear();
}

std::string DescribeGuardPageAccess(uint64_t Address) {
  Firmware::State &S = Core();
  auto It = S.PageRuns.upper_bound(Address);
  if (It == S.PageRuns.begin()) return "";
  --It;
  const PageRun &Run = It->second;
  uint64_t Guard = EndOf(It->first, Run);
  if (!Run.Guarded || Address < Guard || Address >= Guard + kPage) return "";
  char Where[96];
  std::snprintf(Where, sizeof(Where), ": an access at +0x%llX, in the guard page after %s, caught as it happened\n",
                static_cast<unsigned long long>(Address - It->first), Run.Pages == 1 ? "it" : "them");
  return "memory error: overrun of " + RunText(Run.Pages, It->first, Run.Type) + Where + "  allocated by " +
         DescribeSite(Run.Allocated) + "\n";
}

}  // namespace hostfw
