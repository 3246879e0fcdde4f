// The runtime services a host process can give: the time of day on the host clock (an
// offset that SetTime moves, since the host clock itself is not ours to set), a wakeup
// alarm that is kept but never wakes anything, the high monotonic count, and
// ResetSystem, which ends the run.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "hostfw/Core.h"
#include "platform/RuntimeServiceTypes.h"

namespace hostfw {
namespace {

// Gives images a settable clock, a stored wakeup alarm, the high monotonic count and the reset
// that ends the process. The state lives in Core(): SetTime stores an offset from the host clock
// which GetTime adds back, and the alarm is kept as raw bytes of an EFI_TIME. Times from callers
// pass ValidTime before they are used or stored. A reset gathers its string, then goes through
// ResetPlatform, where the hook runs before the exit.
bool IsLeap(unsigned Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, as it indexes the table. February has 29 days in 2000, which 400 divides,
// but 28 in 1900, which only 100 divides.
unsigned DaysIn(unsigned Year, unsigned Month) {
  static const unsigned char Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeap(Year) ? 29 : Days[Month - 1];
}

bool ValidTime(const EFI_TIME &T) {
  if (T.Year < 1900 || T.Year > 9999 || T.Month < 1 || T.Month > 12) return false;
  // The month was checked on the line above, which DaysIn relies on.
  if (T.Day < 1 || T.Day > DaysIn(T.Year, T.Month)) return false;
  if (T.Hour > 23 || T.Minute > 59 || T.Second > 59 || T.Nanosecond > 999999999) return false;
  if (T.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (T.TimeZone < -1440 || T.TimeZone > 1440)) return false;
  // Any bit besides the two daylight flags makes the time invalid.
  return (T.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

// Seconds since 1970 of a time given in fields (UTC).
int64_t ToSeconds(const EFI_TIME &T) {
  std::tm Fields{};
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. Time zone
  // and nanoseconds play no part in the result.
  Fields.tm_year = T.Year - 1900;
  Fields.tm_mon = T.Month - 1;
  Fields.tm_mday = T.Day;
  Fields.tm_hour = T.Hour;
  Fields.tm_min = T.Minute;
  Fields.tm_sec = T.Second;
  return timegm(&Fields);
}

EFI_STATUS EFIAPI GetTimeService(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  ServiceCall Call(Service::GetTime, {U(Time), U(Capabilities)});
  Firmware::State &S = Core();
  if (Time == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  timeval Now{};
  gettimeofday(&Now, nullptr);
  time_t Seconds = static_cast<time_t>(Now.tv_sec + S.TimeOffsetSeconds);
  std::tm Fields{};
  gmtime_r(&Seconds, &Fields);
  *Time = EFI_TIME{};
  Time->Year = static_cast<UINT16>(Fields.tm_year + 1900);
  Time->Month = static_cast<UINT8>(Fields.tm_mon + 1);
  Time->Day = static_cast<UINT8>(Fields.tm_mday);
  Time->Hour = static_cast<UINT8>(Fields.tm_hour);
  Time->Minute = static_cast<UINT8>(Fields.tm_min);
  Time->Second = static_cast<UINT8>(Fields.tm_sec);
  // Zone and daylight flags are handed back as SetTime stored them; they do not shift the fields
  // above.
  Time->TimeZone = S.TimeZone;
  Time->Daylight = S.Daylight;
  // The clock counts whole seconds, as a battery-backed clock does.
  if (Capabilities != nullptr) *Capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetTimeService(EFI_TIME *Time) {
  ServiceCall Call(Service::SetTime, {U(Time)});
  Firmware::State &S = Core();
  if (Time == nullptr || !ValidTime(*Time)) return Call.Return(EFI_INVALID_PARAMETER);
  // Only the difference is kept, so the set time runs on with the host clock. Setting 1000 while
  // the host is at 400 stores 600, and ten seconds later GetTime works from 410 + 600 = 1010.
  S.TimeOffsetSeconds = ToSeconds(*Time) - static_cast<int64_t>(std::time(nullptr));
  S.TimeZone = Time->TimeZone;
  S.Daylight = Time->Daylight;
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GetWakeupTimeService(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  ServiceCall Call(Service::GetWakeupTime, {U(Enabled), U(Pending), U(Time)});
  Firmware::State &S = Core();
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  *Enabled = S.WakeupEnabled ? TRUE : FALSE;
  *Pending = FALSE;
  std::memcpy(Time, S.WakeupTime.data(), sizeof(EFI_TIME));
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI SetWakeupTimeService(BOOLEAN Enable, EFI_TIME *Time) {
  ServiceCall Call(Service::SetWakeupTime, {Enable, U(Time)});
  Firmware::State &S = Core();
  // Time is needed only to enable the alarm. Disabling does not read it and leaves the stored time
  // as it was, so GetWakeupTime still returns the last one set.
  if (Enable && (Time == nullptr || !ValidTime(*Time))) return Call.Return(EFI_INVALID_PARAMETER);
  S.WakeupEnabled = Enable != 0;
  if (Enable) std::memcpy(S.WakeupTime.data(), Time, sizeof(EFI_TIME));
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI GetNextHighMonotonicCountService(UINT32 *HighCount) {
  ServiceCall Call(Service::GetNextHighMonotonicCount, {U(HighCount)});
  Firmware::State &S = Core();
  if (HighCount == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  // The high half of GetNextMonotonicCount's count moves on, its low half starts again.
  S.HighMonotonic = static_cast<uint32_t>(S.MonotonicCount >> 32) + 1;
  // A count of 0x0000000200000005 gives a high half of 3, and the full count goes on from
  // 0x0000000300000000.
  S.MonotonicCount = static_cast<uint64_t>(S.HighMonotonic) << 32;
  *HighCount = S.HighMonotonic;
  return Call.Return(EFI_SUCCESS);
}

VOID EFIAPI ResetSystemService(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  std::u16string Data;
  {
    // The inner block ends the ServiceCall before ResetPlatform runs, because std::exit does not
    // destroy local objects.
    ServiceCall Call(Service::ResetSystem, {ResetType, ResetStatus, DataSize});
    // The data starts with a NUL-terminated string (what follows is the platform's).
    if (ResetData != nullptr && DataSize >= sizeof(CHAR16)) {
      const auto *Bytes = static_cast<const uint8_t *>(ResetData);
      // Both bytes of a unit must lie within DataSize, so an odd last byte is ignored: with 5
      // bytes, units are read at 0 and 2. The string also ends there if no NUL comes first.
      for (size_t At = 0; At + 1 < DataSize; At += 2) {
        char16_t Unit;
        // The caller's data may not be aligned for a 16-bit read, hence the copy.
        std::memcpy(&Unit, Bytes + At, 2);
        if (Unit == 0) break;
        Data += Unit;
      }
    }
  }
  ResetPlatform(ResetType, ResetStatus, Data);
}

}  // namespace

void ResetPlatform(uint32_t Type, EFI_STATUS Status, const std::u16string &Data) {
  Firmware::State &S = Core();
  // The hook sees the reset before anything is printed. If it returns, the process still ends
  // below.
  if (S.ResetHook) S.ResetHook(Type, Status, Data);
  std::fprintf(stderr, "hostfw: ResetSystem(%s, %s): the process ends\n", ResetTypeName(Type),
               StatusName(Status).c_str());
  std::fflush(stdout);
  std::exit(kResetExitCode);
}

const char *ResetTypeName(uint32_t Type) {
  static const char *const Names[] = {"EfiResetCold", "EfiResetWarm", "EfiResetShutdown", "EfiResetPlatformSpecific"};
  // The bound check keeps a type from an image, which may be any number, from reading past the
  // table.
  return Type < std::size(Names) ? Names[Type] : "an unknown reset type";
}

void InitRuntimeTimeServices(EFI_RUNTIME_SERVICES &Runtime) {
  Runtime.GetTime = reinterpret_cast<VOID *>(GetTimeService);
  Runtime.SetTime = reinterpret_cast<VOID *>(SetTimeService);
  Runtime.GetWakeupTime = reinterpret_cast<VOID *>(GetWakeupTimeService);
  Runtime.SetWakeupTime = reinterpret_cast<VOID *>(SetWakeupTimeService);
  Runtime.GetNextHighMonotonicCount = reinterpret_cast<VOID *>(GetNextHighMonotonicCountService);
  Runtime.ResetSystem = reinterpret_cast<VOID *>(ResetSystemService);
}

// A new hook replaces the previous one, and an empty function removes it, since ResetPlatform
// tests it before the call.
void Firmware::SetResetHook(std::function<void(uint32_t, EFI_STATUS, const std::u16string &)> Hook) {
  Impl->ResetHook = std::move(Hook);
}

}  // namespace hostfw
