// The real-time tick: a POSIX timer whose signal plays the timer interrupt. The handler
// moves the clock only when it interrupted image code below TPL_HIGH_LEVEL: no host
// code (the C library's allocator included) is then half-way through anything, since
// host frames below are all stopped at calls into the image. Elsewhere the tick waits
// for the next service call.
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

const int kTickSignal = SIGRTMIN + 2;
timer_t TickTimer;
bool TimerRunning = false;
struct sigaction PreviousAction;

bool InImageCode(const Firmware::State &S, uintptr_t Pc) {
  uintptr_t Arena = U(S.Arena.Base);
  if (Pc >= Arena && Pc < Arena + S.Arena.Size) return true;
  for (const auto &[Handle, Image] : S.Images) {
    uintptr_t Base = U(Image->Info.MappedBase);
    if (!Image->Host && Pc >= Base && Pc < Base + Image->MappedSize) return true;
  }
  return false;
}

void OnTick(int, siginfo_t *, void *Context) {
  Firmware *Current = Firmware::Current();
  if (Current == nullptr) return;
  Firmware::State &S = Current->Internal();
  if (!S.RealTimeTick) return;
  S.PendingTicks = S.PendingTicks + 1;
  uintptr_t Pc = static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_RIP];
  if (S.Tpl < TPL_HIGH_LEVEL && !S.InTick && InImageCode(S, Pc)) DeliverTicks(S);
}

}  // namespace

void DeliverTicks(Firmware::State &S) {
  if (S.InTick || !S.RealTimeTick) return;
  S.InTick = true;
  uint64_t Ticks = S.PendingTicks;
  S.PendingTicks = 0;
  auto Now = std::chrono::steady_clock::now();
  uint64_t Step = S.TickStep != 0
                      ? S.TickStep * Ticks
                      : std::chrono::duration_cast<std::chrono::nanoseconds>(Now - S.LastTick).count() / 100;
  S.LastTick = Now;
  AdvanceTo(S.Clock + Step);
  S.InTick = false;
}

void StopRealTimeTick(Firmware::State &S) {
  S.RealTimeTick = false;
  if (!TimerRunning) return;
  timer_delete(TickTimer);
  sigaction(kTickSignal, &PreviousAction, nullptr);
  TimerRunning = false;
}

void Firmware::SetRealTimeTick(bool On, uint32_t TickMicroseconds, uint64_t ClockStep100ns) {
  State &S = *Impl;
  StopRealTimeTick(S);
  S.PendingTicks = 0;
  if (!On) return;
  S.TickStep = ClockStep100ns;
  S.LastTick = std::chrono::steady_clock::now();
  struct sigaction Action {};
  Action.sa_sigaction = OnTick;
  Action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&Action.sa_mask);
  sigaction(kTickSignal, &Action, &PreviousAction);
  // The tick goes to this thread, the one that runs the images.
  sigevent Event{};
  Event.sigev_notify = SIGEV_THREAD_ID;
  Event.sigev_signo = kTickSignal;
  Event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (timer_create(CLOCK_MONOTONIC, &Event, &TickTimer) != 0) {
    sigaction(kTickSignal, &PreviousAction, nullptr);
    S.Fail("SetRealTimeTick: cannot create the tick timer");
    return;
  }
  TimerRunning = true;
  S.RealTimeTick = true;
  uint32_t Micro = TickMicroseconds == 0 ? 1 : TickMicroseconds;
  itimerspec Period{};
  Period.it_interval.tv_sec = Micro / 1000000;
  Period.it_interval.tv_nsec = static_cast<long>(Micro % 1000000) * 1000;
  Period.it_value = Period.it_interval;
  timer_settime(TickTimer, 0, &Period, nullptr);
}

}  // namespace hostfw
