// Task priority levels, events, timers on the virtual clock and Stall.
//
// Notifications wait in one queue in signal order. Whenever the level drops below a
// queued notification's level (RestoreTPL, or a signal at a lower level), the queued
// notifications above the new level run, the highest level first and in signal order
// within a level, each at its own level.
//
// The virtual clock moves in WaitForEvent, Stall and Firmware::AdvanceClock, and by
// kPollStep at each CheckEvent that finds its event not signalled, so that a program
// polling a timer (at any level) sees it fall due as on real hardware.
#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "hostfw/Core.h"
#include "platform/EventGroups.h"

namespace hostfw {
namespace {

// Keeps events, task priority and virtual time in the shared core state, with the boot services as
// entry points to the plain functions further down. The Events map owns each record under the
// record's own address, while the notification queue holds bare pointers to them. A signal passes
// through Signal or SignalGroup to SignalOne, then to Queue and DispatchAbove when a notification
// is due; timers join the same path from AdvanceTo. Notifications run inside these calls and can
// re-enter the services, so state is updated before a notification is called and looked up again
// afterwards.
constexpr uint32_t kNotifyMask = EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
constexpr uint64_t kPollStep = 10000;  // 1 ms
constexpr uint32_t kKnownTypes = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                                 EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;

EventRecord *FindEvent(EFI_EVENT Event) {
  auto &Events = Core().Events;
  auto It = Events.find(Event);
  return It == Events.end() ? nullptr : It->second.get();
}

std::string TplText(const char *What, EFI_TPL Requested, EFI_TPL Current) {
  char Text[128];
  std::snprintf(Text, sizeof(Text), "%s(%llu) while the TPL is %llu", What, static_cast<unsigned long long>(Requested),
                static_cast<unsigned long long>(Current));
  return Text;
}

// Runs queued notifications above Level; the TPL is Level afterwards.
void DispatchAbove(EFI_TPL Level) {
  Firmware::State &S = Core();
  // The queue is searched afresh on every round because a notification may add or remove entries,
  // which would make a kept iterator unreliable.
  for (;;) {
    auto Best = S.NotifyQueue.end();
    for (auto It = S.NotifyQueue.begin(); It != S.NotifyQueue.end(); ++It) {
      // The strict comparison keeps the earliest entry among equals. With levels 8, 16, 16 queued
      // and Level 4, the first 16 runs, then the second, then the 8.
      if ((*It)->NotifyTpl > Level && (Best == S.NotifyQueue.end() || (*It)->NotifyTpl > (*Best)->NotifyTpl)) Best = It;
    }
    if (Best == S.NotifyQueue.end()) break;
    EventRecord *Event = *Best;
    S.NotifyQueue.erase(Best);
    // Both flags are cleared before the call so that a notification signalling its own event again
    // queues a new run. The record is not touched after the call, since the notification may have
    // closed it.
    Event->Queued = false;
    if (Event->Type & EVT_NOTIFY_SIGNAL) Event->Signaled = false;
    S.Tpl = Event->NotifyTpl;
    Event->NotifyFunction(Event, Event->NotifyContext);
  }
  S.Tpl = Level;
}

void Queue(EventRecord *Event) {
  Firmware::State &S = Core();
  // An event is queued at most once, so repeated requests before it runs lead to a single
  // notification.
  if (Event->Queued) return;
  Event->Queued = true;
  S.NotifyQueue.push_back(Event);
  // At level 4 an event of level 8 runs before this returns; at level 8 it stays queued until the
  // level drops.
  if (Event->NotifyTpl > S.Tpl) DispatchAbove(S.Tpl);
}

// CheckEvent's logic: EFI_SUCCESS (and the signal cleared) when signalled.
EFI_STATUS Check(EventRecord *Event) {
  if (Event->Type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  // The notification of a wait event may run inside Queue and signal the event, which is why
  // Signaled is tested again on the next line.
  if (!Event->Signaled && (Event->Type & EVT_NOTIFY_WAIT)) Queue(Event);
  if (!Event->Signaled) return EFI_NOT_READY;
  Event->Signaled = false;
  return EFI_SUCCESS;
}

// The earliest time an armed timer falls due, if any.
std::optional<uint64_t> NextTimer() {
  std::optional<uint64_t> Next;
  for (auto &[Handle, Event] : Core().Events) {
    if (Event->TimerArmed && (!Next || Event->TriggerTime < *Next)) Next = Event->TriggerTime;
  }
  return Next;
}

EFI_TPL EFIAPI RaiseTplService(EFI_TPL NewTpl) {
  ServiceCall Call(Service::RaiseTPL, {NewTpl});
  return Raise(NewTpl);
}

VOID EFIAPI RestoreTplService(EFI_TPL OldTpl) {
  ServiceCall Call(Service::RestoreTPL, {OldTpl});
  Restore(OldTpl);
}

EFI_STATUS EFIAPI CreateEventService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, EFI_EVENT *Event) {
  ServiceCall Call(Service::CreateEvent, {Type, NotifyTpl, U(reinterpret_cast<void *>(NotifyFunction))});
  return Call.Return(CreateEventRecord(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event));
}

EFI_STATUS EFIAPI SetTimerService(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  ServiceCall Call(Service::SetTimer, {U(Event), Type, TriggerTime});
  EventRecord *Record = FindEvent(Event);
  // The last test refuses delay types beyond the three known ones, TimerRelative being the
  // highest.
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || Type > TimerRelative) {
    return Call.Return(EFI_INVALID_PARAMETER);
  }
  // A new setting replaces the old one. Cancelling disarms the timer but leaves a signal already
  // given in place. TriggerTime is a distance from the current clock, and for a periodic timer
  // also the period, so its first firing comes one full period from now.
  Record->TimerArmed = Type != TimerCancel;
  Record->TriggerTime = Core().Clock + TriggerTime;
  Record->Period = Type == TimerPeriodic ? TriggerTime : 0;
  Record->Periodic = Type == TimerPeriodic;
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI WaitForEventService(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index) {
  ServiceCall Call(Service::WaitForEvent, {NumberOfEvents});
  Firmware::State &S = Core();
  if (NumberOfEvents == 0 || Events == nullptr || Index == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  if (S.Tpl != TPL_APPLICATION) return Call.Return(EFI_UNSUPPORTED);
  for (;;) {
    // The lowest index wins when several events are signalled. An unknown event or one of type
    // EVT_NOTIFY_SIGNAL also ends the wait, with its index stored and EFI_INVALID_PARAMETER
    // returned.
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      EventRecord *Record = FindEvent(Events[I]);
      EFI_STATUS Status = Record == nullptr ? EFI_INVALID_PARAMETER : Check(Record);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Call.Return(Status);
      }
    }
    // In this mode the loop keeps polling even with no timer armed, so the check for a missing
    // timer below is not reached.
    if (S.RealTimeTick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      DeliverTicks(S);
      continue;
    }
    std::optional<uint64_t> Next = NextTimer();
    if (!Next) {
      S.Fail("WaitForEvent: no event can ever be signalled (no timer is armed)");
      return Call.Return(EFI_NOT_READY);
    }
    // The clock jumps straight to the next due time instead of stepping. A periodic timer of
    // period 0 keeps its old TriggerTime, which can lie behind the clock, hence the maximum.
    AdvanceTo(std::max(*Next, S.Clock));
  }
}

EFI_STATUS EFIAPI SignalEventService(EFI_EVENT Event) {
  ServiceCall Call(Service::SignalEvent, {U(Event)});
  return Call.Return(Signal(Event));
}

EFI_STATUS EFIAPI CloseEventService(EFI_EVENT Event) {
  ServiceCall Call(Service::CloseEvent, {U(Event)});
  Firmware::State &S = Core();
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  // The queue holds a bare pointer, so the entry must go before the erase below destroys the
  // record. Registrations naming this event are dropped with it.
  S.NotifyQueue.remove(Record);
  S.Registrations.remove_if([&](const std::unique_ptr<NotifyRegistration> &R) { return R->Event == Event; });
  S.Events.erase(Event);
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI CheckEventService(EFI_EVENT Event) {
  ServiceCall Call(Service::CheckEvent, {U(Event)});
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  EFI_STATUS Status = Check(Record);
  // The status was taken before the advance, so a timer firing in this step is seen by the next
  // check. A timer set 30000 units ahead fires during the third check, and the fourth returns
  // EFI_SUCCESS.
  if (Status == EFI_NOT_READY && !Core().RealTimeTick) AdvanceTo(Core().Clock + kPollStep);
  return Call.Return(Status);
}

EFI_STATUS EFIAPI StallService(UINTN Microseconds) {
  ServiceCall Call(Service::Stall, {Microseconds});
  // The clock counts units of 100 ns, so a stall of 50 microseconds adds 500. Timers falling due
  // on the way are signalled before this returns.
  AdvanceTo(Core().Clock + Microseconds * 10);
  return Call.Return(EFI_SUCCESS);
}

}  // namespace

EFI_TPL Raise(EFI_TPL NewTpl) {
  Firmware::State &S = Core();
  EFI_TPL Old = S.Tpl;
  // Raising to the current level is allowed and changes nothing. On a refused request the level
  // stays as it was and is still returned.
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    S.Fail(TplText("RaiseTPL", NewTpl, Old) + ": the new level must lie between the current one and TPL_HIGH_LEVEL");
    return Old;
  }
  S.Tpl = NewTpl;
  return Old;
}

void Restore(EFI_TPL OldTpl) {
  Firmware::State &S = Core();
  if (OldTpl > S.Tpl) {
    S.Fail(TplText("RestoreTPL", OldTpl, S.Tpl) + ": a restore may not raise the level");
    return;
  }
  // This also lowers the level when nothing is queued, as DispatchAbove ends by setting it.
  DispatchAbove(OldTpl);
}

// Event is written only on success. A notify type needs a function and a level above
// TPL_APPLICATION and up to TPL_HIGH_LEVEL; for other types both values are stored unchecked.
EFI_STATUS CreateEventRecord(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                             const EFI_GUID *Group, EFI_EVENT *Event) {
  static const EFI_GUID kExitBootServices = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES_INIT;
  static const EFI_GUID kVirtualAddressChange = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE_INIT;
  if (Event == nullptr || (Type & ~kKnownTypes) != 0 || (Type & kNotifyMask) == kNotifyMask) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Type & kNotifyMask) != 0 &&
      (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The two types that name a group stand for CreateEventEx with that group.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (Group != nullptr) return EFI_INVALID_PARAMETER;
    Group = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &kExitBootServices : &kVirtualAddressChange;
  }
  Firmware::State &S = Core();
  auto Record = std::make_unique<EventRecord>();
  // An address can be reused once its record is freed, so the serial is what tells a new event
  // from a closed one. It also gives the order of creation.
  Record->Serial = S.NextSerial++;
  Record->Type = Type;
  Record->NotifyTpl = NotifyTpl;
  Record->NotifyFunction = NotifyFunction;
  Record->NotifyContext = NotifyContext;
  if (Group != nullptr) {
    Record->InGroup = true;
    Record->Group = *Group;
  }
  *Event = Record.get();
  S.Events[Record.get()] = std::move(Record);
  return EFI_SUCCESS;
}

EFI_STATUS Signal(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr) return EFI_INVALID_PARAMETER;
  // Signalling one event of a group signals the whole group.
  if (Record->InGroup) {
    // The group is copied because a notification may close this event, and a reference into its
    // record would then dangle.
    EFI_GUID Group = Record->Group;
    SignalGroup(Group);
    return EFI_SUCCESS;
  }
  SignalOne(Record);
  return EFI_SUCCESS;
}

void SignalGroup(const EFI_GUID &Group) {
  std::vector<std::pair<EFI_EVENT, uint64_t>> Members;
  for (auto &[Handle, Record] : Core().Events) {
    if (Record->InGroup && Record->Group == Group) Members.emplace_back(Handle, Record->Serial);
  }
  // The map is ordered by handle, not by age; sorting by serial signals the members in order of
  // creation.
  std::sort(Members.begin(), Members.end(), [](auto &L, auto &R) { return L.second < R.second; });
  // A notification may close a later member: each is looked up again.
  for (auto &[Handle, Serial] : Members) {
    if (EventRecord *Record = FindEvent(Handle); Record != nullptr && Record->Serial == Serial) SignalOne(Record);
  }
}

void SignalOne(EventRecord *Record) {
  if (Record->Type & EVT_NOTIFY_SIGNAL) {
    // A second signal before the notification has run is dropped. Events without EVT_NOTIFY_SIGNAL
    // simply stay signalled until Check clears them.
    if (!Record->Signaled) {
      Record->Signaled = true;
      Queue(Record);
    }
  } else {
    Record->Signaled = true;
  }
}

// Fires due timers one at a time, earliest first and by serial on a tie. From clock 0 to Target
// 250, a periodic timer of 100 fires at 100 and 200, is left due at 300, and the clock ends at
// 250.
void AdvanceTo(uint64_t Target) {
  Firmware::State &S = Core();
  // A periodic timer of period 0 fires once per advance, not forever.
  std::set<uint64_t> FiredZeroPeriod;
  for (;;) {
    EventRecord *Due = nullptr;
    for (auto &[Handle, Event] : S.Events) {
      if (!Event->TimerArmed || Event->TriggerTime > Target || FiredZeroPeriod.count(Event->Serial)) continue;
      if (Due == nullptr || Event->TriggerTime < Due->TriggerTime ||
          (Event->TriggerTime == Due->TriggerTime && Event->Serial < Due->Serial)) {
        Due = Event.get();
      }
    }
    if (Due == nullptr) break;
    // A notification may itself stall and push the clock past this timer's due time; the maximum
    // keeps time from running backwards, here and at the end.
    S.Clock = std::max(S.Clock, Due->TriggerTime);
    // The timer is rearmed or disarmed before the signal, because its notification may set it anew
    // or close the event.
    if (!Due->Periodic) {
      Due->TimerArmed = false;
    } else if (Due->Period == 0) {
      FiredZeroPeriod.insert(Due->Serial);
    } else {
      Due->TriggerTime += Due->Period;
    }
    Signal(Due);
  }
  S.Clock = std::max(S.Clock, Target);
}

void InitEventServices(EFI_BOOT_SERVICES &Boot) {
  Boot.RaiseTPL = RaiseTplService;
  Boot.RestoreTPL = RestoreTplService;
  Boot.CreateEvent = CreateEventService;
  Boot.SetTimer = SetTimerService;
  Boot.WaitForEvent = WaitForEventService;
  Boot.SignalEvent = SignalEventService;
  Boot.CloseEvent = CloseEventService;
  Boot.CheckEvent = CheckEventService;
  Boot.Stall = StallService;
}

uint64_t Firmware::Now() const { return Impl->Clock; }
// Takes a distance, whereas AdvanceTo takes an absolute time.
void Firmware::AdvanceClock(uint64_t Delta100ns) { AdvanceTo(Impl->Clock + Delta100ns); }
EFI_TPL Firmware::CurrentTpl() const { return Impl->Tpl; }

void Firmware::SetCallHook(std::function<void(Service, EFI_TPL)> Hook) { Impl->CallHook = std::move(Hook); }

}  // namespace hostfw
