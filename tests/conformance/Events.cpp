// Events: timers that fall due while the program polls, event groups through
// CreateEventEx, the watchdog timer, the monotonic count.
#include "base/BaseLib.h"
#include "platform/EventGroups.h"
#include "tests/conformance/Conformance.h"

static UINTN Count;
static VOID EFIAPI Add(EFI_EVENT, VOID *Context) { Count += *(UINTN *)Context; }

static EFI_STATUS CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context, const EFI_GUID *Group,
                                EFI_EVENT *Event) {
  return ((EFI_CREATE_EVENT_EX)gBS->CreateEventEx)(Type, Tpl, Notify, Context, Group, Event);
}

// Polls Event with CheckEvent for at most Polls tries; whether it was signalled.
static BOOLEAN PollUntilSignalled(EFI_EVENT Event, UINTN Polls) {
  for (UINTN Try = 0; Try < Polls; Try++) {
    if (gBS->CheckEvent(Event) == EFI_SUCCESS) return TRUE;
    gBS->Stall(10);
  }
  return FALSE;
}

static BOOLEAN TimerFallsDueWhilePolling() {
  EFI_EVENT Timer = NULL;
  BOOLEAN Ok = CheckStatus(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &Timer), EFI_SUCCESS, "CreateEvent");
  Ok = Ok && CheckStatus(gBS->SetTimer(Timer, TimerRelative, 100000), EFI_SUCCESS, "SetTimer of 10 ms");
  Ok = Ok && Check(PollUntilSignalled(Timer, 100000), "the timer never fell due");
  if (Timer != NULL) gBS->CloseEvent(Timer);
  return Ok;
}

static BOOLEAN TimerFallsDueWhilePollingAtCallback() {
  EFI_EVENT Timer = NULL;
  BOOLEAN Ok = CheckStatus(gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &Timer), EFI_SUCCESS, "CreateEvent");
  Ok = Ok && CheckStatus(gBS->SetTimer(Timer, TimerRelative, 100000), EFI_SUCCESS, "SetTimer of 10 ms");
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  BOOLEAN Fell = TRUE;
  if (Ok) {
    Fell = FALSE;
    // Only CheckEvent: no Stall, no WaitForEvent.
    for (UINTN Try = 0; Try < 10000000 && !Fell; Try++) Fell = gBS->CheckEvent(Timer) == EFI_SUCCESS;
  }
  gBS->RestoreTPL(Old);
  Ok = Ok && Check(Fell, "the timer never fell due while polled at TPL_CALLBACK");
  if (Timer != NULL) gBS->CloseEvent(Timer);
  return Ok;
}

static BOOLEAN PeriodicTimerAndCancel() {
  EFI_EVENT Timer = NULL;
  UINTN One = 1;
  Count = 0;
  BOOLEAN Ok = CheckStatus(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Add, &One, &Timer),
                           EFI_SUCCESS, "CreateEvent");
  Ok = Ok && CheckStatus(gBS->SetTimer(Timer, TimerPeriodic, 10000), EFI_SUCCESS, "a periodic timer of 1 ms");
  gBS->Stall(20000);
  Ok = Ok && Check(Count >= 3, "the periodic timer did not run three times in 20 ms");
  gBS->SetTimer(Timer, TimerCancel, 0);
  UINTN Seen = Count;
  gBS->Stall(5000);
  Ok = Ok && Check(Count == Seen, "the cancelled timer still ran");
  if (Timer != NULL) gBS->CloseEvent(Timer);
  return Ok;
}

static BOOLEAN WaitForEventErrors() {
  EFI_EVENT Signal = NULL;
  UINTN One = 1, Index = 0;
  gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Add, &One, &Signal);
  BOOLEAN Ok = CheckStatus(gBS->WaitForEvent(1, &Signal, &Index), EFI_INVALID_PARAMETER,
                           "waiting for an event of type EVT_NOTIFY_SIGNAL") &&
               Check(Index == 0, "Index does not name the event at fault");
  Ok &= CheckStatus(gBS->WaitForEvent(0, &Signal, &Index), EFI_INVALID_PARAMETER, "waiting for no event");
  EFI_EVENT Timer = NULL;
  gBS->CreateEvent(EVT_TIMER, 0, NULL, NULL, &Timer);
  gBS->SetTimer(Timer, TimerRelative, 1000);
  EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  Ok &= CheckStatus(gBS->WaitForEvent(1, &Timer, &Index), EFI_UNSUPPORTED, "waiting above TPL_APPLICATION");
  gBS->RestoreTPL(Old);
  Ok &= CheckStatus(gBS->WaitForEvent(1, &Timer, &Index), EFI_SUCCESS, "waiting for a timer");
  gBS->CloseEvent(Timer);
  gBS->CloseEvent(Signal);
  return Ok;
}

static const EFI_GUID MyGroup = {0xC0F00301, 0x3333, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x31}};

static BOOLEAN GroupSignalsEveryMember() {
  EFI_EVENT A = NULL, B = NULL, Alone = NULL;
  UINTN One = 1, Ten = 10, Hundred = 100;
  BOOLEAN Ok = CheckStatus(CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Add, &One, &MyGroup, &A), EFI_SUCCESS,
                           "CreateEventEx");
  Ok &=
      CheckStatus(CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Add, &Ten, &MyGroup, &B), EFI_SUCCESS, "CreateEventEx");
  Ok &= CheckStatus(CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Add, &Hundred, NULL, &Alone), EFI_SUCCESS,
                    "CreateEventEx without a group");
  Count = 0;
  gBS->SignalEvent(A);
  Ok &= Check(Count == 11, "signalling one member did not signal the group (and only it)");
  gBS->CloseEvent(B);
  Count = 0;
  gBS->SignalEvent(A);
  Ok &= Check(Count == 1, "a closed member still ran");
  gBS->CloseEvent(A);
  gBS->CloseEvent(Alone);
  return Ok;
}

static BOOLEAN GroupTypesAreRefused() {
  EFI_EVENT Event = NULL;
  UINTN One = 1;
  BOOLEAN Ok = CheckStatus(CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Add, &One, &MyGroup, &Event),
                           EFI_INVALID_PARAMETER, "EVT_SIGNAL_EXIT_BOOT_SERVICES with a group");
  Ok &= CheckStatus(CreateEventEx(EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_NOTIFY, Add, &One, &MyGroup, &Event),
                    EFI_INVALID_PARAMETER, "EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE with a group");
  Ok &= CheckStatus(CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, Add, &One, &MyGroup, &Event),
                    EFI_INVALID_PARAMETER, "a notification at TPL_APPLICATION");
  return Ok;
}

static BOOLEAN ReadyToBootGroupCanBeSignalled() {
  static const EFI_GUID ReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT_INIT;
  EFI_EVENT Event = NULL;
  UINTN One = 1;
  BOOLEAN Ok = CheckStatus(CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Add, &One, &ReadyToBoot, &Event), EFI_SUCCESS,
                           "joining the ready-to-boot group");
  Count = 0;
  gBS->SignalEvent(Event);
  Ok &= Check(Count == 1, "the ready-to-boot member did not run");
  gBS->CloseEvent(Event);
  return Ok;
}

static BOOLEAN MemoryMapChangeGroupRuns() {
  static const EFI_GUID MapChange = EFI_EVENT_GROUP_MEMORY_MAP_CHANGE_INIT;
  EFI_EVENT Event = NULL;
  UINTN One = 1;
  BOOLEAN Ok = CheckStatus(CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Add, &One, &MapChange, &Event), EFI_SUCCESS,
                           "joining the memory-map-change group");
  Count = 0;
  EFI_PHYSICAL_ADDRESS Address = 0;
  gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &Address);
  Ok &= Check(Count >= 1, "allocating pages did not signal the memory-map-change group");
  gBS->FreePages(Address, 4);
  gBS->CloseEvent(Event);
  return Ok;
}

static BOOLEAN WatchdogCanBeSetAndDisabled() {
  auto Watchdog = (EFI_SET_WATCHDOG_TIMER)gBS->SetWatchdogTimer;
  BOOLEAN Ok = CheckStatus(Watchdog(300, 0x10000, 0, NULL), EFI_SUCCESS, "arming the watchdog for 300 s");
  gBS->Stall(1000);
  Ok &= CheckStatus(Watchdog(0, 0, 0, NULL), EFI_SUCCESS, "disabling the watchdog");
  return Ok;
}

static BOOLEAN MonotonicCountGrows() {
  auto Next = (EFI_GET_NEXT_MONOTONIC_COUNT)gBS->GetNextMonotonicCount;
  UINT64 First = 0, Second = 0;
  BOOLEAN Ok = CheckStatus(Next(&First), EFI_SUCCESS, "GetNextMonotonicCount") &&
               CheckStatus(Next(&Second), EFI_SUCCESS, "GetNextMonotonicCount") &&
               Check(Second > First, "the count did not grow");
  Ok &= CheckStatus(Next(NULL), EFI_INVALID_PARAMETER, "GetNextMonotonicCount without a place for the count");
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"timer-while-polling", TimerFallsDueWhilePolling},
    {"timer-while-polling-at-callback", TimerFallsDueWhilePollingAtCallback},
    {"periodic-timer", PeriodicTimerAndCancel},
    {"wait-for-event", WaitForEventErrors},
    {"event-group", GroupSignalsEveryMember},
    {"event-group-types", GroupTypesAreRefused},
    {"ready-to-boot-group", ReadyToBootGroupCanBeSignalled},
    {"memory-map-change-group", MemoryMapChangeGroupRuns},
    {"watchdog", WatchdogCanBeSetAndDisabled},
    {"monotonic-count", MonotonicCountGrows},
};

const CONFORMANCE_FAMILY EventFamily = CONFORMANCE_FAMILY_OF("event", Cases);
