// Runtime services: the time of day and its alarm, the variable store's room, the high
// monotonic count, and the variable services' basic rules.
#include "base/BaseLib.h"
#include "tests/conformance/Conformance.h"

// Exercises the runtime services in gRT: clock, wakeup alarm, variable store and the high half of
// the monotonic count. Table entries that need it are cast to their function types, either in the
// two small wrappers here or in a local of the case. The cases change state that the whole
// firmware shares, so they set the clock back, switch the alarm off and delete their variables
// before they return; the monotonic count stays moved on. Where a check depends on an earlier
// call, && skips it after a failure, while the clean-up runs regardless.
static EFI_STATUS GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  return ((EFI_GET_TIME)gRT->GetTime)(Time, Capabilities);
}
static EFI_STATUS SetTime(EFI_TIME *Time) { return ((EFI_SET_TIME)gRT->SetTime)(Time); }

// Checks each field on its own: the day is held against 31 whatever the month, so February 30
// would pass. Time zone and daylight fields are not looked at.
static BOOLEAN ValidTime(const EFI_TIME *T) {
  return T->Year >= 1900 && T->Year <= 9999 && T->Month >= 1 && T->Month <= 12 && T->Day >= 1 && T->Day <= 31 &&
         T->Hour < 24 && T->Minute < 60 && T->Second < 60 && T->Nanosecond < 1000000000;
}

static BOOLEAN GetTimeGivesAValidTime() {
  EFI_TIME Time;
  EFI_TIME_CAPABILITIES Capabilities;
  // A GetTime that reports success without writing anything is caught by this fill: a month of
  // 0xFF is 255, out of range.
  SetMem(&Time, sizeof(Time), 0xFF);
  BOOLEAN Ok = CheckStatus(GetTime(&Time, &Capabilities), EFI_SUCCESS, "GetTime") &&
               Check(ValidTime(&Time), "GetTime gave a time out of range") &&
               Check(Capabilities.Resolution != 0, "a resolution of 0");
  Ok &= CheckStatus(GetTime(NULL, NULL), EFI_INVALID_PARAMETER, "GetTime without a place for the time");
  return Ok;
}

// U-Boot: without a real-time clock driver (QEMU's is not one it has) SetTime gives
// EFI_UNSUPPORTED, even for a time out of range.
static BOOLEAN SetTimeMovesTheClock() {
  EFI_TIME Now;
  if (!CheckStatus(GetTime(&Now, NULL), EFI_SUCCESS, "GetTime")) return FALSE;
  EFI_TIME Wrong = Now;
  // The rest is a copy of the current time, so the month is the one field that can be the reason
  // for the refusal.
  Wrong.Month = 13;
  BOOLEAN Ok = CheckStatus(SetTime(&Wrong), EFI_INVALID_PARAMETER, "SetTime of month 13");
  Wrong = Now;
  Wrong.Month = 2;
  // Day 30 lies within 1 to 31 and February has it in no year, so a service that checks fields one
  // by one would let this through.
  Wrong.Day = 30;
  Ok &= CheckStatus(SetTime(&Wrong), EFI_INVALID_PARAMETER, "SetTime of February 30");
  EFI_TIME Later = Now;
  Later.Year = (UINT16)(Now.Year + 1);
  // The same day may not exist a year on: February 29, 2024 would become February 29, 2025.
  // Capping at 28 gives a date that is valid in every month.
  Later.Day = Now.Day > 28 ? 28 : Now.Day;
  Ok &= CheckStatus(SetTime(&Later), EFI_SUCCESS, "SetTime a year on");
  EFI_TIME Seen;
  // Year and month are compared and the smaller fields left out, because the clock runs on between
  // the two calls.
  Ok = Ok && CheckStatus(GetTime(&Seen, NULL), EFI_SUCCESS, "GetTime") &&
       Check(Seen.Year == Later.Year && Seen.Month == Later.Month, "GetTime does not give the time set");
  // Runs after failed checks too, so that later code does not see a clock a year ahead. The clock
  // loses the moments the case took.
  SetTime(&Now);
  return Ok;
}

// U-Boot: the wakeup services give EFI_UNSUPPORTED.
static BOOLEAN WakeupAlarmIsKept() {
  EFI_TIME Now;
  if (!CheckStatus(GetTime(&Now, NULL), EFI_SUCCESS, "GetTime")) return FALSE;
  auto Set = (EFI_SET_WAKEUP_TIME)gRT->SetWakeupTime;
  auto Get = (EFI_GET_WAKEUP_TIME)gRT->GetWakeupTime;
  BOOLEAN Ok = CheckStatus(Set(TRUE, &Now), EFI_SUCCESS, "SetWakeupTime");
  // Enabled starts as FALSE, so the check below passes only if GetWakeupTime really wrote TRUE.
  BOOLEAN Enabled = FALSE, Pending = TRUE;
  EFI_TIME Alarm;
  Ok = Ok && CheckStatus(Get(&Enabled, &Pending, &Alarm), EFI_SUCCESS, "GetWakeupTime") &&
       Check(Enabled && Alarm.Year == Now.Year && Alarm.Minute == Now.Minute, "the alarm is not the one set");
  Ok &= CheckStatus(Get(NULL, &Pending, &Alarm), EFI_INVALID_PARAMETER, "GetWakeupTime without Enabled");
  Ok &= CheckStatus(Set(TRUE, NULL), EFI_INVALID_PARAMETER, "SetWakeupTime enabled without a time");
  // Switching the alarm off needs no time, unlike switching it on, and it also takes away the
  // alarm set above.
  Ok &= CheckStatus(Set(FALSE, NULL), EFI_SUCCESS, "SetWakeupTime disabled");
  return Ok;
}

static const EFI_GUID Vendor = {0xC0F00401, 0x4444, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x41}};
#define NV_BS (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)
// Without the non-volatile attribute the variables do not outlive a reset, even if a run ends
// before they are deleted.
#define BS_ONLY EFI_VARIABLE_BOOTSERVICE_ACCESS

static BOOLEAN QueryVariableInfoCountsTheStore() {
  auto Query = (EFI_QUERY_VARIABLE_INFO)gRT->QueryVariableInfo;
  UINT64 Max = 0, Remaining = 0, Largest = 0;
  BOOLEAN Ok = CheckStatus(Query(BS_ONLY, &Max, &Remaining, &Largest), EFI_SUCCESS, "QueryVariableInfo") &&
               Check(Max != 0 && Remaining <= Max && Largest <= Max, "sizes that do not fit together");
  static UINT8 Data[200];
  Ok &= CheckStatus(gRT->SetVariable((CHAR16 *)u"ConformanceRoom", (EFI_GUID *)&Vendor, BS_ONLY, sizeof(Data), Data),
                    EFI_SUCCESS, "SetVariable");
  UINT64 After = 0;
  // The new figure goes into After, so Remaining keeps the room there was before the variable. If
  // the variable was not stored, the comparison would mean nothing and is skipped.
  Ok = Ok && CheckStatus(Query(BS_ONLY, &Max, &After, &Largest), EFI_SUCCESS, "QueryVariableInfo") &&
       Check(After < Remaining, "the room left did not shrink");
  // A size of 0 deletes the variable and gives its room back.
  gRT->SetVariable((CHAR16 *)u"ConformanceRoom", (EFI_GUID *)&Vendor, BS_ONLY, 0, NULL);
  Ok &= CheckStatus(Query(0, &Max, &After, &Largest), EFI_INVALID_PARAMETER, "QueryVariableInfo of no attribute");
  Ok &= CheckStatus(Query(EFI_VARIABLE_RUNTIME_ACCESS, &Max, &After, &Largest), EFI_INVALID_PARAMETER,
                    "QueryVariableInfo of runtime access without boot-service access");
  return Ok;
}

static BOOLEAN VariablesRoundTrip() {
  static const UINT8 Value[] = {1, 2, 3, 4, 5};
  BOOLEAN Ok = CheckStatus(
      gRT->SetVariable((CHAR16 *)u"ConformanceVar", (EFI_GUID *)&Vendor, BS_ONLY, sizeof(Value), (VOID *)Value),
      EFI_SUCCESS, "SetVariable");
  UINT8 Read[8];
  // Too small on purpose: the value has 5 bytes, and the refused call must put that 5 into Size.
  UINTN Size = 2;
  UINT32 Attributes = 0;
  Ok &= CheckStatus(gRT->GetVariable((CHAR16 *)u"ConformanceVar", (EFI_GUID *)&Vendor, &Attributes, &Size, Read),
                    EFI_BUFFER_TOO_SMALL, "GetVariable with too little room") &&
        Check(Size == sizeof(Value), "GetVariable asked for the wrong size");
  // Size is both input and output, so it has to state the buffer's full room again before each
  // read.
  Size = sizeof(Read);
  Ok &= CheckStatus(gRT->GetVariable((CHAR16 *)u"ConformanceVar", (EFI_GUID *)&Vendor, &Attributes, &Size, Read),
                    EFI_SUCCESS, "GetVariable") &&
        Check(Size == sizeof(Value) && CompareMem(Read, Value, sizeof(Value)) == 0 && Attributes == BS_ONLY,
              "GetVariable gave another value");
  Ok &= CheckStatus(gRT->SetVariable((CHAR16 *)u"ConformanceVar", (EFI_GUID *)&Vendor, BS_ONLY, 0, NULL), EFI_SUCCESS,
                    "deleting the variable");
  Size = sizeof(Read);
  Ok &= CheckStatus(gRT->GetVariable((CHAR16 *)u"ConformanceVar", (EFI_GUID *)&Vendor, &Attributes, &Size, Read),
                    EFI_NOT_FOUND, "GetVariable of a deleted variable");
  // The variable was deleted above, so the refusal can come only from the attributes and not from
  // a mismatch with a stored variable.
  Ok &= CheckStatus(gRT->SetVariable((CHAR16 *)u"ConformanceVar", (EFI_GUID *)&Vendor, EFI_VARIABLE_RUNTIME_ACCESS,
                                     sizeof(Value), (VOID *)Value),
                    EFI_INVALID_PARAMETER, "runtime access without boot-service access");
  return Ok;
}

// U-Boot: GetNextHighMonotonicCount is not there (EFI_UNSUPPORTED).
static BOOLEAN HighMonotonicCountMovesTheCount() {
  auto High = (EFI_GET_NEXT_HIGH_MONO_COUNT)gRT->GetNextHighMonotonicCount;
  auto Next = (EFI_GET_NEXT_MONOTONIC_COUNT)gBS->GetNextMonotonicCount;
  UINT64 Before = 0, After = 0;
  UINT32 HighCount = 0;
  // The 64-bit count has a low half that rises with each call and a high half that the service
  // under test raises. From 0x100000005, for instance, High should give 2 and the next count
  // should have 2 in its upper 32 bits.
  Next(&Before);
  BOOLEAN Ok = CheckStatus(High(&HighCount), EFI_SUCCESS, "GetNextHighMonotonicCount");
  Next(&After);
  Ok = Ok && Check((After >> 32) == HighCount && (After >> 32) > (Before >> 32),
                   "the monotonic count's high half did not move on");
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"get-time", GetTimeGivesAValidTime}, {"set-time", SetTimeMovesTheClock},
    {"wakeup-time", WakeupAlarmIsKept},   {"query-variable-info", QueryVariableInfoCountsTheStore},
    {"variables", VariablesRoundTrip},    {"high-monotonic-count", HighMonotonicCountMovesTheCount},
};

const CONFORMANCE_FAMILY RuntimeFamily = CONFORMANCE_FAMILY_OF("runtime", Cases);
