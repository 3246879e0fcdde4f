// Every slot of the boot-services and runtime-services tables (and every member of the
// firmware volume protocol) starts out pointing at its
// own stub, which reports the slot's name and fails with EFI_UNSUPPORTED, so that a call
// of a service this core lacks is named instead of jumping through null.
#include <array>
#include <utility>

#include "hostfw/Core.h"
#include "platform/ServiceNames.h"

namespace hostfw {
namespace {

#define HOSTFW_SLOT_NAME(Name) #Name,
const char *const kBootSlots[] = {EFI_BOOT_SERVICES_SLOTS(HOSTFW_SLOT_NAME)};
const char *const kRuntimeSlots[] = {EFI_RUNTIME_SERVICES_SLOTS(HOSTFW_SLOT_NAME)};
#undef HOSTFW_SLOT_NAME
// The members of the firmware volume protocol, data fields excluded.
const char *const kVolumeSlots[] = {
    "GetVolumeAttributes", "SetVolumeAttributes", "ReadFile", "ReadSection",
    "WriteFile",           "GetNextFile",         "GetInfo",  "SetInfo",
};
const char *const *const kTables[] = {kBootSlots, kRuntimeSlots, kVolumeSlots};
const char *const kTableNames[] = {"BootServices->", "RuntimeServices->", "FirmwareVolume2->"};
enum : size_t { kBootTable, kRuntimeTable, kVolumeTable };
constexpr size_t kVolumeSlotCount = std::size(kVolumeSlots);

// The lists' checks (platform/ServiceNames.h) hold these to the tables' layouts.
constexpr size_t kBootSlotCount = std::size(kBootSlots);
constexpr size_t kRuntimeSlotCount = std::size(kRuntimeSlots);

// Each pair of Table and Slot instantiates a function of its own, which is how a stub knows its
// name without being told: Stub<kBootTable, 2> reports BootServices->AllocatePages. Whatever
// arguments the caller passes are ignored.
template <size_t Table, size_t Slot>
EFI_STATUS EFIAPI Stub() {
  Core().Fail(std::string("unimplemented service ") + kTableNames[Table] + kTables[Table][Slot] +
              " called; it fails with EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

// Expands the index sequence into one stub address per slot, in slot order. Slots is deduced from
// the argument, so a caller names only Table.
template <size_t Table, size_t... Slots>
std::array<VOID *, sizeof...(Slots)> MakeStubs(std::index_sequence<Slots...>) {
  return {reinterpret_cast<VOID *>(&Stub<Table, Slots>)...};
}

template <size_t N>
void FillSlots(VOID *Table, const std::array<VOID *, N> &Stubs) {
  // Slot 0 lies right behind the header, whose own fields are left alone.
  auto *Slots = reinterpret_cast<VOID **>(static_cast<uint8_t *>(Table) + sizeof(EFI_TABLE_HEADER));
  for (size_t Index = 0; Index < N; Index++) Slots[Index] = Stubs[Index];
}

}  // namespace

// Overwrites every slot of both tables, so it has to run before the implemented services are
// entered. Run later, it would undo InitVariableServices, for one.
void FillUnimplemented(EFI_BOOT_SERVICES &Boot, EFI_RUNTIME_SERVICES &Runtime) {
  static const auto BootStubs = MakeStubs<kBootTable>(std::make_index_sequence<kBootSlotCount>());
  static const auto RuntimeStubs = MakeStubs<kRuntimeTable>(std::make_index_sequence<kRuntimeSlotCount>());
  FillSlots(&Boot, BootStubs);
  FillSlots(&Runtime, RuntimeStubs);
}

// This protocol has data fields beside its functions, so the slots are reached member by member
// and not as one array behind a header.
void FillUnimplemented(EFI_FIRMWARE_VOLUME2_PROTOCOL &Volume) {
  static const auto Stubs = MakeStubs<kVolumeTable>(std::make_index_sequence<kVolumeSlotCount>());
  VOID **Members[] = {
      &Volume.GetVolumeAttributes,
      &Volume.SetVolumeAttributes,
      &Volume.ReadFile,
      reinterpret_cast<VOID **>(&Volume.ReadSection),
      &Volume.WriteFile,
      &Volume.GetNextFile,
      &Volume.GetInfo,
      &Volume.SetInfo,
  };
  // Compares the counts only; that Members follows the order of kVolumeSlots has to be kept by
  // hand.
  static_assert(std::size(Members) == kVolumeSlotCount);
  for (size_t Index = 0; Index < kVolumeSlotCount; Index++) *Members[Index] = Stubs[Index];
}

}  // namespace hostfw
