// CreateEventEx and the groups the core signals itself, the watchdog timer and
// ExitBootServices.
//
// ExitBootServices signals the before-exit group (once, before the map key is looked
// at), refuses a stale map key, stops every timer, signals the exit group, and then
// points every boot-services slot at a stub that reports the call and fails with
// EFI_UNSUPPORTED: what a program calls after the exit is named, not run. The runtime
// services stay.
#include <cstdio>

#include "hostfw/Core.h"
#include "platform/BootServiceTypes.h"
#include "platform/EventGroups.h"
#include "platform/RuntimeServiceTypes.h"

namespace hostfw {
namespace {

const EFI_GUID kExitBootServices = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES_INIT;
const EFI_GUID kBeforeExitBootServices = EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES_INIT;
constexpr uint64_t kSecond = 10000000;

EFI_STATUS EFIAPI CreateEventExService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  ServiceCall Call(Service::CreateEventEx, {Type, NotifyTpl, U(EventGroup)});
  EFI_GUID Group{};
  if (EventGroup != nullptr) Group = CopyGuid(EventGroup);
  return Call.Return(CreateEventRecord(Type, NotifyTpl, NotifyFunction, const_cast<VOID *>(NotifyContext),
                                       EventGroup == nullptr ? nullptr : &Group, Event));
}

VOID EFIAPI WatchdogExpired(EFI_EVENT, VOID *) {
  Firmware::State &S = Core();
  char Text[96];
  std::snprintf(Text, sizeof(Text), "the watchdog timer expired (code 0x%llx): the platform resets",
                static_cast<unsigned long long>(S.WatchdogCode));
  S.Fail(Text);
  ResetPlatform(EfiResetCold, EFI_TIMEOUT, u"watchdog");
}

void DisarmWatchdog(Firmware::State &S) {
  if (S.Watchdog == nullptr) return;
  EFI_EVENT Event = S.Watchdog;
  S.Watchdog = nullptr;
  S.NotifyQueue.remove(static_cast<EventRecord *>(Event));
  S.Events.erase(Event);
}

// Codes up to 0xFFFF belong to the firmware, but the usual call that disables the
// watchdog passes 0: no code is refused.
EFI_STATUS EFIAPI SetWatchdogTimerService(UINTN Timeout, UINT64 Code, UINTN, CHAR16 *) {
  ServiceCall Call(Service::SetWatchdogTimer, {Timeout, Code});
  Firmware::State &S = Core();
  DisarmWatchdog(S);
  if (Timeout == 0) return Call.Return(EFI_SUCCESS);
  EFI_EVENT Event = nullptr;
  CreateEventRecord(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, WatchdogExpired, nullptr, nullptr, &Event);
  auto *Record = static_cast<EventRecord *>(Event);
  Record->TimerArmed = true;
  Record->TriggerTime = S.Clock + Timeout * kSecond;
  S.Watchdog = Event;
  S.WatchdogCode = Code;
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI BootServicesEnded() {
  Core().Fail("a boot service was called after ExitBootServices; it fails with EFI_UNSUPPORTED");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExitBootServicesService(EFI_HANDLE ImageHandle, UINTN MapKey) {
  ServiceCall Call(Service::ExitBootServices, {U(ImageHandle), MapKey});
  Firmware::State &S = Core();
  if (!S.BeforeExitSignalled) {
    S.BeforeExitSignalled = true;
    SignalGroup(kBeforeExitBootServices);
  }
  if (MapKey != S.MemoryMapKey) return Call.Return(EFI_INVALID_PARAMETER);
  DisarmWatchdog(S);
  for (auto &[Handle, Event] : S.Events) Event->TimerArmed = false;
  SignalGroup(kExitBootServices);
  S.BootServicesEnded = true;
  auto *Slots = reinterpret_cast<VOID **>(reinterpret_cast<uint8_t *>(&S.Boot) + sizeof(EFI_TABLE_HEADER));
  size_t Count = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *);
  for (size_t Index = 0; Index < Count; Index++) Slots[Index] = reinterpret_cast<VOID *>(BootServicesEnded);
  UpdateTableCrcs(S);
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

void InitEventGroupServices(EFI_BOOT_SERVICES &Boot) {
  Boot.CreateEventEx = reinterpret_cast<VOID *>(CreateEventExService);
  Boot.SetWatchdogTimer = reinterpret_cast<VOID *>(SetWatchdogTimerService);
  Boot.ExitBootServices = reinterpret_cast<VOID *>(ExitBootServicesService);
}

void Firmware::SignalEventGroup(const EFI_GUID &Group) { SignalGroup(Group); }

bool Firmware::BootServicesEnded() const { return Impl->BootServicesEnded; }

}  // namespace hostfw
