// The small boot services: configuration tables, memory copy and fill, the monotonic
// count and CRC32.
#include <cstring>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

// Implements simple boot services as free functions that InitMiscServices puts into the boot
// services table. Each opens a ServiceCall with its arguments, and those with a status return it
// through Call.Return. The configuration table service accepts a null Table only for a GUID
// already present and leaves the change itself to PublishConfigTable; the monotonic count lives in
// the shared firmware state, while the others work on the caller's memory alone or do nothing.
EFI_STATUS EFIAPI InstallConfigurationTableService(EFI_GUID *Guid, VOID *Table) {
  ServiceCall Call(Service::InstallConfigurationTable, {U(Table)});
  Firmware::State &S = Core();
  if (Guid == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  bool Present = false;
  for (const EFI_CONFIGURATION_TABLE &Entry : S.ConfigTables) Present |= Entry.VendorGuid == *Guid;
  if (Table == nullptr && !Present) return Call.Return(EFI_NOT_FOUND);
  PublishConfigTable(S, *Guid, Table);
  return Call.Return(EFI_SUCCESS);
}

VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length) {
  ServiceCall Call(Service::CopyMem, {U(Destination), U(Source), Length});
  // memmove because the two ranges may overlap. A zero length skips the call, so null pointers are
  // harmless then.
  if (Length != 0) std::memmove(Destination, Source, Length);
}

VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  ServiceCall Call(Service::SetMem, {U(Buffer), Size, Value});
  if (Size != 0) std::memset(Buffer, Value, Size);
}

// Increments before storing, so successive calls yield rising values and the first is one above
// the initial count.
EFI_STATUS EFIAPI GetNextMonotonicCountService(UINT64 *Count) {
  ServiceCall Call(Service::GetNextMonotonicCount, {U(Count)});
  if (Count == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  *Count = ++Core().MonotonicCount;
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI CalculateCrc32Service(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  ServiceCall Call(Service::CalculateCrc32, {U(Data), DataSize});
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  *Crc32 = Crc32Of(Data, DataSize);
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitMiscServices(EFI_BOOT_SERVICES &Boot) {
  Boot.InstallConfigurationTable = InstallConfigurationTableService;
  Boot.CopyMem = CopyMemService;
  Boot.SetMem = SetMemService;
  Boot.GetNextMonotonicCount = reinterpret_cast<VOID *>(GetNextMonotonicCountService);
  Boot.CalculateCrc32 = reinterpret_cast<VOID *>(CalculateCrc32Service);
}

}  // namespace hostfw
