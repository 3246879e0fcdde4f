/*
 * Runs the driver's validation routines on database files held in memory and reports the first
 * refusal as a status and a check. The DXE path checks the section, then its patch records, then a
 * private copy of the image at its run-time size, patched to the PEI image's SKU; the PEI path
 * checks the padded image as it stands. Both paths swap the global BootServices for the length of
 * the call, so two of them must not overlap on different threads.
 */
#include "tools/configdb-image/DriverChecks.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "configdb/database/Database.h"
#include "platform/DriverGlobals.h"

namespace configdb_image {
namespace {

#define DRIVER_CHECK_NAME(Name, Description) #Name,
#define DRIVER_CHECK_DESCRIPTION(Name, Description) Description,
const char *const CheckNames[] = {IMAGE_CHECK_LIST(DRIVER_CHECK_NAME)};
const char *const CheckDescriptions[] = {IMAGE_CHECK_LIST(DRIVER_CHECK_DESCRIPTION)};
#undef DRIVER_CHECK_NAME
#undef DRIVER_CHECK_DESCRIPTION
// IMAGE_CHECK values index both arrays, so this stops a build in which the list and the enum
// differ in length.
static_assert(sizeof(CheckNames) / sizeof(CheckNames[0]) == IMAGE_CHECK_COUNT);

// The checks allocate scratch pool; outside a firmware the C heap serves it.
EFI_STATUS EFIAPI HeapAllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  // malloc(0) may return null, so a request for zero bytes asks for one; null then means only that
  // memory ran out.
  return *Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI HeapFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Points the host library's boot services at the heap for one run of checks.
class HeapBootServices {
 public:
  HeapBootServices() : Saved(BootServices) {
    Table.AllocatePool = HeapAllocatePool;
    Table.FreePool = HeapFreePool;
    BootServices = &Table;
  }
  ~HeapBootServices() { BootServices = Saved; }

 private:
  // Every service except the two pool calls is null, so a check that starts to use another one
  // needs it set in the constructor.
  EFI_BOOT_SERVICES Table{};
  EFI_BOOT_SERVICES *Saved;
};

// A zero-filled block of Size bytes whose untouched pages cost nothing, so that a run-time
// extent of gigabytes (which the driver would ask the firmware for) is checked cheaply.
class ZeroBlock {
 public:
  // mmap refuses a length of zero, hence the minimum of one byte.
  explicit ZeroBlock(uint64_t Size) : Size(Size == 0 ? 1 : Size) {
    void *At = mmap(nullptr, this->Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    Base = At == MAP_FAILED ? nullptr : (uint8_t *)At;
  }
  ~ZeroBlock() {
    if (Base != nullptr) munmap(Base, Size);
  }
  // A copy would unmap the same pages a second time.
  ZeroBlock(const ZeroBlock &) = delete;
  ZeroBlock &operator=(const ZeroBlock &) = delete;
  uint8_t *Base;

 private:
  uint64_t Size;
};

uint32_t HeaderTokenCount(const Bytes &Image) {
  return Image.size() >= sizeof(PCD_DB_IMAGE) ? ((const PCD_DB_IMAGE *)Image.data())->TokenCount : 0;
}

DriverVerdict Verdict(EFI_STATUS Status, const IMAGE_CHECK_CONTEXT &Context) { return {Status, Context.FailedCheck}; }

}  // namespace

Bytes AsHobData(const Bytes &File) {
  Bytes Data = File;
  // 13 bytes become (13 + 7) & ~7 = 16, while 16 stay 16.
  Data.resize((Data.size() + 7) & ~size_t{7}, 0);
  return Data;
}

const char *DriverCheckName(IMAGE_CHECK Check) { return Check < IMAGE_CHECK_COUNT ? CheckNames[Check] : "?"; }
const char *DriverCheckDescription(IMAGE_CHECK Check) {
  return Check < IMAGE_CHECK_COUNT ? CheckDescriptions[Check] : "?";
}

DriverVerdict CheckDxeLikeConfigdb(const DatabaseFiles &Files) {
  HeapBootServices Heap;
  const Bytes &Section = *Files.Dxe;
  IMAGE_CHECK_CONTEXT Context;
  InitImageCheck(&Context, (const PCD_DB_IMAGE *)Section.data(), Section.size(), Section.data(), Section.size(),
                 /*HasSkuList=*/TRUE);
  EFI_STATUS Status = CheckDxeSection(&Context);
  if (EFI_ERROR(Status)) return Verdict(Status, Context);
  const PCD_DB_IMAGE *Source = (const PCD_DB_IMAGE *)Section.data();
  // Both sizes are 32-bit header fields; the sum is taken in 64 bits so that it cannot wrap to a
  // small block.
  uint64_t Extent = (uint64_t)Source->ImageSize + Source->ZeroFillSize;
  ZeroBlock Copy(Extent);
  // No check is named here, because the host ran out of memory and the image was not judged.
  if (Copy.Base == nullptr) return {EFI_OUT_OF_RESOURCES, IMAGE_CHECK_NONE};
  std::memcpy(Copy.Base, Section.data(), Source->ImageSize);
  PCD_DB_IMAGE *Image = (PCD_DB_IMAGE *)Copy.Base;
  InitImageCheck(&Context, Image, Extent, Section.data(), Section.size(), /*HasSkuList=*/TRUE);
  // The records are checked before ApplyViewSkuPatch follows them, and the patch comes before
  // ValidateImage, which thus sees the values of the chosen SKU.
  Status = CheckSkuRecords(&Context);
  if (EFI_ERROR(Status)) return Verdict(Status, Context);
  uint32_t PeiTokens = 0;
  if (Files.Pei != nullptr && Files.Pei->size() >= sizeof(PCD_DB_IMAGE)) {
    const PCD_DB_IMAGE *Pei = (const PCD_DB_IMAGE *)Files.Pei->data();
    PeiTokens = Pei->TokenCount;
    PCD_IMAGE_VIEW View{};
    View.Image = Image;
    View.Container = (UINT8 *)Section.data();
    View.ContainerSize = Section.size();
    if (Pei->ActiveSkuId != 0) ApplyViewSkuPatch(&View, Pei->ActiveSkuId);
    Image->ActiveSkuId = Pei->ActiveSkuId;
  }
  Status = ValidateImage(&Context, PeiTokens + Image->TokenCount);
  return Verdict(Status, Context);
}

DriverVerdict CheckPeiLikeConfigdb(const DatabaseFiles &Files) {
  HeapBootServices Heap;
  Bytes Image = AsHobData(*Files.Pei);
  // The header must be complete before its fields are read.
  if (Image.size() < sizeof(PCD_DB_IMAGE)) return {EFI_VOLUME_CORRUPTED, IMAGE_CHECK_HEADER};
  Bytes Patches = Files.PeiPatches != nullptr ? AsHobData(*Files.PeiPatches) : Bytes();
  IMAGE_CHECK_CONTEXT Context;
  InitImageCheck(&Context, (const PCD_DB_IMAGE *)Image.data(), Image.size(),
                 Files.PeiPatches != nullptr ? Patches.data() : nullptr, Patches.size(), /*HasSkuList=*/FALSE);
  EFI_STATUS Status = CheckSkuRecords(&Context);
  if (EFI_ERROR(Status)) return Verdict(Status, Context);
  // The header's token count is 16 bits wide, so 0xFFFF is the largest an unknown DXE image could
  // add.
  uint32_t DxeTokens = Files.Dxe != nullptr ? HeaderTokenCount(*Files.Dxe) : 0xFFFF;
  Status = ValidateImage(&Context, HeaderTokenCount(Image) + DxeTokens);
  return Verdict(Status, Context);
}

}  // namespace configdb_image
