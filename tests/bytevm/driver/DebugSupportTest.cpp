#include "tests/bytevm/driver/DriverFixture.h"

namespace {

using DebugSupportTest = DriverTest;

VOID EFIAPI PeriodicA(EFI_SYSTEM_CONTEXT) {}
VOID EFIAPI PeriodicB(EFI_SYSTEM_CONTEXT) {}
VOID EFIAPI ExceptionA(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}

const EFI_DEBUG_SUPPORT_PROTOCOL &Protocol() { return DebugSupportTemplate; }

TEST_F(DebugSupportTest, RegistrationMovesASlotBetweenEmptyAndOneCallback) {
  struct Step {
    EFI_PERIODIC_CALLBACK Given;
    EFI_STATUS Expected;
    EFI_PERIODIC_CALLBACK After;
  } Steps[] = {
      {nullptr, EFI_INVALID_PARAMETER, nullptr},                                     // clear an empty slot
      {PeriodicA, EFI_SUCCESS, PeriodicA},                                           // fill it
      {PeriodicB, EFI_ALREADY_STARTED, PeriodicA},                                   // fill it again
      {PeriodicA, EFI_ALREADY_STARTED, PeriodicA}, {nullptr, EFI_SUCCESS, nullptr},  // clear it
      {PeriodicB, EFI_SUCCESS, PeriodicB},
  };
  for (const Step &S : Steps) {
    EXPECT_EQ(Protocol().RegisterPeriodicCallback(nullptr, 0, S.Given), S.Expected);
    EXPECT_EQ(PeriodicCallback, S.After);
  }
}

TEST_F(DebugSupportTest, ExceptionSlotsStartWithHaltOnExceptionAndTypesAboveTenAreRefused) {
  ASSERT_EQ(StartDebugSupport(), EFI_SUCCESS);
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; ++Type) {
    EXPECT_EQ(ExceptionCallbackTable[Type], HaltOnException);
    // The default handler counts as a registered callback, so a debugger has to clear the slot
    // before it can install its own.
    EXPECT_EQ(Protocol().RegisterExceptionCallback(nullptr, 0, ExceptionA, Type), EFI_ALREADY_STARTED);
    EXPECT_EQ(Protocol().RegisterExceptionCallback(nullptr, 0, nullptr, Type), EFI_SUCCESS);
    EXPECT_EQ(Protocol().RegisterExceptionCallback(nullptr, 0, ExceptionA, Type), EFI_SUCCESS);
    EXPECT_EQ(ExceptionCallbackTable[Type], ExceptionA);
  }
  // The type is signed: a check of the upper bound alone would let -1 and INT64_MIN through and
  // index in front of the table.
  for (EFI_EXCEPTION_TYPE Type : {(EFI_EXCEPTION_TYPE)11, (EFI_EXCEPTION_TYPE)-1, (EFI_EXCEPTION_TYPE)INT64_MIN}) {
    EXPECT_EQ(Protocol().RegisterExceptionCallback(nullptr, 0, ExceptionA, Type), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Protocol().RegisterExceptionCallback(nullptr, 0, nullptr, Type), EFI_INVALID_PARAMETER);
  }
}

TEST_F(DebugSupportTest, StartKeepsCallbacksAlreadyRegisteredAndStartsTheOneSecondTimer) {
  // Set before the start, so the start has to tell a filled slot from an empty one.
  ExceptionCallbackTable[EXCEPT_EBC_BREAKPOINT] = ExceptionA;
  ASSERT_EQ(StartDebugSupport(), EFI_SUCCESS);
  EXPECT_EQ(ExceptionCallbackTable[EXCEPT_EBC_BREAKPOINT], ExceptionA);
  EXPECT_EQ(ExceptionCallbackTable[EXCEPT_EBC_DEBUG], HaltOnException);
  // The value combines EVT_TIMER (0x80000000) and EVT_NOTIFY_SIGNAL (0x200).
  EXPECT_EQ(Fw().Event.Type, 0x80000200u);
  EXPECT_EQ(Fw().Event.NotifyTpl, (EFI_TPL)TPL_NOTIFY);
  EXPECT_EQ(Fw().Event.Notify, DebugTimerNotify);
  // The context is the address of the pointer, not its value, so each tick sees the execution
  // running at that moment.
  EXPECT_EQ(Fw().Event.Context, (VOID *)&RunningVmState);
  EXPECT_EQ(Fw().TimerType, TimerPeriodic);
  // Timer periods count units of 100 ns, so 10,000,000 of them make one second.
  EXPECT_EQ(Fw().TimerPeriod, 10000000u);
}

TEST_F(DebugSupportTest, StartReportsTimerFailures) {
  Fw().CreateEventStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(StartDebugSupport(), EFI_OUT_OF_RESOURCES);
  // After a failed event creation no periodic timer may have been set.
  EXPECT_EQ(Fw().TimerType, TimerCancel);
  Fw().CreateEventStatus = EFI_SUCCESS;
  // Event creation succeeds now, so the error can only come from the timer step.
  Fw().SetTimerStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(StartDebugSupport(), EFI_DEVICE_ERROR);
}

struct PeriodicProbe {
  static inline int Calls;
  static VOID EFIAPI Callback(EFI_SYSTEM_CONTEXT Context) {
    ++Calls;
    // Reads one register and writes another, so the test sees both directions of the exchange: 41
    // in R2 must come back as 42 in R3.
    Context.SystemContextEbc->R3 = Context.SystemContextEbc->R2 + 1;
    Context.SystemContextEbc->Ip = 0x2000;
  }
};

TEST_F(DebugSupportTest, TimerNotifyExchangesRegistersOnlyWithARunningExecutionAndACallback) {
  EBC_VM_STATE State{};
  State.R[2] = 41;
  State.Ip = 0x1000;
  EBC_VM_STATE *Running = nullptr;
  PeriodicProbe::Calls = 0;
  // Four states are tried in turn: neither present, callback only, execution only, and both. Only
  // the last may reach the callback.
  DebugTimerNotify(nullptr, &Running);
  PeriodicCallback = PeriodicProbe::Callback;
  DebugTimerNotify(nullptr, &Running);
  EXPECT_EQ(PeriodicProbe::Calls, 0);
  Running = &State;
  PeriodicCallback = nullptr;
  DebugTimerNotify(nullptr, &Running);
  EXPECT_EQ(PeriodicProbe::Calls, 0);
  PeriodicCallback = PeriodicProbe::Callback;
  DebugTimerNotify(nullptr, &Running);
  EXPECT_EQ(PeriodicProbe::Calls, 1);
  EXPECT_EQ(State.R[3], 42u);
  // The changed Ip is taken over too, so a callback can redirect the interrupted execution.
  EXPECT_EQ(State.Ip, 0x2000u);
}

TEST_F(DebugSupportTest, ProcessorIndexIsZeroAndANullPointerIsRefused) {
  UINTN Index = 99;
  EXPECT_EQ(Protocol().GetMaximumProcessorIndex(nullptr, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(Protocol().GetMaximumProcessorIndex(nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol().Isa, IsaEbc);
  EXPECT_EQ(Protocol().InvalidateInstructionCache(nullptr, 0, nullptr, 0), EFI_SUCCESS);
}

}  // namespace
