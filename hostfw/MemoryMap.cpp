// GetMemoryMap over what the emulated firmware holds: every live pool block, every run of
// pages, every loaded image and the HOB list, each widened to whole 4 KiB pages (the process maps whole
// pages, so the widened range is readable too). Ranges that meet are merged and keep the
// type of the first, so that the descriptors are disjoint and ascending as UEFI asks.
// Nothing else of the process is in the map: an address outside it is memory that no
// firmware of this platform would have mapped for the caller.
#include <algorithm>
#include <vector>

#include "hostfw/Core.h"
#include "platform/EventGroups.h"

namespace hostfw {
namespace {

struct PageRange {
  uint64_t Start;  // page-aligned
  uint64_t End;    // page-aligned, exclusive
  uint32_t Type;
};

void AddRange(std::vector<PageRange> &Ranges, uint64_t Start, uint64_t Size, uint32_t Type) {
  if (Size == 0) Size = 1;
  uint64_t First = Start & ~uint64_t{EFI_PAGE_SIZE - 1};
  uint64_t Last = (Start + Size + EFI_PAGE_SIZE - 1) & ~uint64_t{EFI_PAGE_SIZE - 1};
  Ranges.push_back({First, Last, Type});
}

std::vector<EFI_MEMORY_DESCRIPTOR> CurrentMap(const Firmware::State &S) {
  std::vector<PageRange> Ranges;
  for (auto &[Address, Block] : S.LivePool) AddRange(Ranges, Address, Block.Size, Block.Type);
  for (auto &[Address, Run] : S.PageRuns) AddRange(Ranges, Address, Run.Pages * EFI_PAGE_SIZE, Run.Type);
  for (auto &[Handle, Image] : S.Images) {
    if (!Image->Host) AddRange(Ranges, U(Image->Info.MappedBase), Image->MappedSize, Image->Protocol.ImageCodeType);
  }
  if (!S.HobStorage.empty()) AddRange(Ranges, U(S.HobStorage.data()), S.HobStorage.size() * 8, EfiBootServicesData);
  std::sort(Ranges.begin(), Ranges.end(), [](const PageRange &A, const PageRange &B) { return A.Start < B.Start; });
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const PageRange &Range : Ranges) {
    if (!Map.empty()) {
      EFI_MEMORY_DESCRIPTOR &Last = Map.back();
      uint64_t LastEnd = Last.PhysicalStart + Last.NumberOfPages * EFI_PAGE_SIZE;
      if (Range.Start <= LastEnd) {
        if (Range.End > LastEnd) Last.NumberOfPages = (Range.End - Last.PhysicalStart) / EFI_PAGE_SIZE;
        continue;
      }
    }
    Map.push_back({Range.Type, Range.Start, Range.Start, (Range.End - Range.Start) / EFI_PAGE_SIZE, EFI_MEMORY_WB});
  }
  return Map;
}

EFI_STATUS EFIAPI GetMemoryMapService(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                      UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  ServiceCall Call(Service::GetMemoryMap, {U(MemoryMapSize), U(MemoryMap)});
  if (MemoryMapSize == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  Firmware::State &S = Core();
  std::vector<EFI_MEMORY_DESCRIPTOR> Map = CurrentMap(S);
  UINTN Needed = Map.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return Call.Return(EFI_BUFFER_TOO_SMALL);
  }
  if (MemoryMap == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  std::copy(Map.begin(), Map.end(), MemoryMap);
  *MemoryMapSize = Needed;
  *MapKey = S.MemoryMapKey;
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void MemoryMapChanged(Firmware::State &S) {
  static const EFI_GUID kMemoryMapChange = EFI_EVENT_GROUP_MEMORY_MAP_CHANGE_INIT;
  S.MemoryMapKey++;
  SignalGroup(kMemoryMapChange);
}

void InitMemoryMapService(EFI_BOOT_SERVICES &Boot) { Boot.GetMemoryMap = GetMemoryMapService; }

}  // namespace hostfw
