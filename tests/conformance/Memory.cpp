// Memory: AllocatePages of every allocate type, FreePages of whole and partial runs,
// pool, and GetMemoryMap's key, which changes when the map does.
#include "base/BaseLib.h"
#include "tests/conformance/Conformance.h"

// Checks page and pool allocation, and uses the memory map as the witness for what the allocator
// did. MapKey and MapHolds both go through ReadMemoryMap, which reads into a static buffer, so
// looking at the map does not alter it. The cases rely on this when they compare keys before and
// after an allocation. Each case frees the pages and pool it was given, so the cases do not depend
// on one another.
static UINTN MapKey() {
  UINTN Size, DescriptorSize, Key;
  ReadMemoryMap(&Size, &DescriptorSize, &Key);
  return Key;
}

// Whether the map holds [Start, Start + Pages pages) as one type.
static BOOLEAN MapHolds(EFI_PHYSICAL_ADDRESS Start, UINTN Pages, UINT32 Type) {
  UINTN Size, DescriptorSize, Key;
  const UINT8 *Map = ReadMemoryMap(&Size, &DescriptorSize, &Key);
  // Steps by the size the firmware reports, not by sizeof, because firmware descriptors may be
  // longer than the structure declared here.
  for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
    const EFI_MEMORY_DESCRIPTOR *D = (const EFI_MEMORY_DESCRIPTOR *)(Map + At);
    UINT64 End = D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE;
    // One descriptor must cover the whole range. With Start 0x5000 and 3 pages the range ends at
    // 0x8000, so a descriptor of 4 pages at 0x4000 holds it. A range split over two descriptors
    // gives FALSE.
    if (D->PhysicalStart <= Start && Start + Pages * EFI_PAGE_SIZE <= End) return D->Type == Type;
  }
  return FALSE;
}

static BOOLEAN GetMemoryMapSizes() {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // The size and version are looked at only after the expected status, since the firmware fills
  // them in along with EFI_BUFFER_TOO_SMALL.
  BOOLEAN Ok = CheckStatus(gBS->GetMemoryMap(&Size, NULL, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL,
                           "GetMemoryMap with no room") &&
               Check(Size != 0 && DescriptorSize >= sizeof(EFI_MEMORY_DESCRIPTOR), "no size asked for") &&
               Check(Version == EFI_MEMORY_DESCRIPTOR_VERSION, "another descriptor version");
  Ok &= CheckStatus(gBS->GetMemoryMap(NULL, NULL, &Key, &DescriptorSize, &Version), EFI_INVALID_PARAMETER,
                    "GetMemoryMap without a size");
  return Ok;
}

static BOOLEAN AnyPagesAndTheMapKey() {
  UINTN Before = MapKey();
  EFI_PHYSICAL_ADDRESS Address = 0;
  BOOLEAN Ok =
      CheckStatus(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &Address), EFI_SUCCESS, "AllocatePages") &&
      Check(Address != 0 && Address % EFI_PAGE_SIZE == 0, "the pages are not page-aligned");
  if (!Ok) return FALSE;
  // Writes all 12288 bytes, so the pages are used as memory and not just listed in the map.
  SetMem((VOID *)(UINTN)Address, 3 * EFI_PAGE_SIZE, 0xA5);
  UINTN After = MapKey();
  Ok &= Check(After != Before, "the map key did not change with the map");
  Ok &= Check(MapHolds(Address, 3, EfiLoaderData), "the map does not show the pages as EfiLoaderData");
  // Nothing was allocated or freed since After was read, so the key must be the same.
  Ok &= Check(MapKey() == After, "the map key changed while the map did not");
  Ok &= CheckStatus(gBS->FreePages(Address, 3), EFI_SUCCESS, "FreePages");
  return Ok;
}

static BOOLEAN FreeOnlyWhatWasAllocated() {
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (!CheckStatus(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Address), EFI_SUCCESS,
                   "AllocatePages")) {
    return FALSE;
  }
  // This call must leave all three pages allocated, because the frees below still need them.
  BOOLEAN Ok = CheckStatus(gBS->FreePages(Address + 1, 1), EFI_INVALID_PARAMETER, "freeing an unaligned address");
  // Not freed twice: efihost ends the run on a second free of pages as a memory error (its
  // status, EFI_NOT_FOUND, is checked by hostfw's own tests).
  Ok &= CheckStatus(gBS->FreePages(Address + EFI_PAGE_SIZE, 1), EFI_SUCCESS, "freeing the middle page");
  Ok &= CheckStatus(gBS->FreePages(Address, 1), EFI_SUCCESS, "freeing the first page");
  Ok &= CheckStatus(gBS->FreePages(Address + 2 * EFI_PAGE_SIZE, 1), EFI_SUCCESS, "freeing the last page");
  return Ok;
}

static BOOLEAN BelowAnAddressAndAtOne() {
  // Goes in as the highest address allowed and comes back as the start of the pages.
  EFI_PHYSICAL_ADDRESS Limit = 0xFFFFFFFF;
  BOOLEAN Ok = CheckStatus(gBS->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &Limit), EFI_SUCCESS,
                           "AllocateMaxAddress below 4 GiB") &&
               Check(Limit + 2 * EFI_PAGE_SIZE - 1 <= 0xFFFFFFFF, "the pages lie above the limit");
  if (!Ok) return FALSE;
  // A copy, so that Limit keeps the start of the pages whatever the call does to its argument.
  EFI_PHYSICAL_ADDRESS Taken = Limit;
  Ok &= CheckStatus(gBS->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Taken), EFI_NOT_FOUND,
                    "AllocateAddress where pages are already allocated");
  gBS->FreePages(Limit, 2);
  EFI_PHYSICAL_ADDRESS Exact = Limit;
  // Asks for another type than the first time, so the map check below cannot be met by the old
  // entry.
  Ok &= CheckStatus(gBS->AllocatePages(AllocateAddress, EfiBootServicesCode, 2, &Exact), EFI_SUCCESS,
                    "AllocateAddress where the pages were freed") &&
        Check(Exact == Limit, "AllocateAddress moved the pages") &&
        Check(MapHolds(Exact, 2, EfiBootServicesCode), "the map does not show the pages as EfiBootServicesCode");
  gBS->FreePages(Exact, 2);
  return Ok;
}

static BOOLEAN EveryMemoryType() {
  BOOLEAN Ok = TRUE;
  // Covers types 0 to 6, from reserved memory to runtime services data.
  for (UINT32 Type = EfiReservedMemoryType; Type <= EfiRuntimeServicesData; Type++) {
    EFI_PHYSICAL_ADDRESS Address = 0;
    Ok &= CheckStatus(gBS->AllocatePages(AllocateAnyPages, (EFI_MEMORY_TYPE)Type, 1, &Address), EFI_SUCCESS,
                      "AllocatePages of a memory type") &&
          Check(MapHolds(Address, 1, Type), "the map shows the pages with another type");
    // Tests the address and not Ok, so a page is also given back when only its map check failed,
    // or when an earlier type did.
    if (Address != 0) gBS->FreePages(Address, 1);
  }
  EFI_PHYSICAL_ADDRESS Address = 0;
  Ok &= CheckStatus(gBS->AllocatePages(AllocateAnyPages, (EFI_MEMORY_TYPE)14, 1, &Address), EFI_INVALID_PARAMETER,
                    "AllocatePages of persistent memory");
  Ok &= CheckStatus(gBS->AllocatePages(AllocateAnyPages, (EFI_MEMORY_TYPE)0x20, 1, &Address), EFI_INVALID_PARAMETER,
                    "AllocatePages of a type between the known and the OEM ones");
  // The defined allocate types are 0 to 2, so 3 is the first value outside them.
  Ok &= CheckStatus(gBS->AllocatePages((EFI_ALLOCATE_TYPE)3, EfiLoaderData, 1, &Address), EFI_INVALID_PARAMETER,
                    "AllocatePages of an unknown allocate type");
  Ok &= CheckStatus(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, NULL), EFI_INVALID_PARAMETER,
                    "AllocatePages without a place for the address");
  return Ok;
}

static BOOLEAN PoolOfEveryType() {
  BOOLEAN Ok = TRUE;
  // Starts at EfiLoaderCode, so reserved memory is tried for pages but not for pool.
  for (UINT32 Type = EfiLoaderCode; Type <= EfiRuntimeServicesData; Type++) {
    VOID *Block = NULL;
    Ok &= CheckStatus(gBS->AllocatePool((EFI_MEMORY_TYPE)Type, 24, &Block), EFI_SUCCESS, "AllocatePool") &&
          Check(((UINTN)Block & 7) == 0, "pool is not 8-byte aligned");
    // Runs even if the alignment check failed, so the block is not left allocated.
    if (Block != NULL) Ok &= CheckStatus(gBS->FreePool(Block), EFI_SUCCESS, "FreePool");
  }
  VOID *Block = NULL;
  Ok &= CheckStatus(gBS->AllocatePool((EFI_MEMORY_TYPE)14, 8, &Block), EFI_INVALID_PARAMETER,
                    "AllocatePool of persistent memory");
  Ok &= CheckStatus(gBS->AllocatePool((EFI_MEMORY_TYPE)0x20, 8, &Block), EFI_INVALID_PARAMETER,
                    "AllocatePool of a type between the known and the OEM ones");
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"get-memory-map", GetMemoryMapSizes},    {"any-pages-and-map-key", AnyPagesAndTheMapKey},
    {"free-pages", FreeOnlyWhatWasAllocated}, {"max-address-and-address", BelowAnAddressAndAtOne},
    {"memory-types", EveryMemoryType},        {"pool", PoolOfEveryType},
};

const CONFORMANCE_FAMILY MemoryFamily = CONFORMANCE_FAMILY_OF("memory", Cases);
