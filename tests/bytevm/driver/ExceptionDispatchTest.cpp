// Delivery of VM exceptions to the callback table and the register exchange.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/bytevm/engine/VmFixture.h"

using ebc::Op;
using ebc::R;

namespace {

using ExceptionDispatch = VmTest;

TEST_F(ExceptionDispatch, EmptyEntryCallsNothingButAFatalRaiseStillEnds) {
  ExceptionCallbackTable[EXCEPT_EBC_BAD_BREAK] = nullptr;
  ebc::Program P;
  P.Break(0).Movi(64, R(1), 1, 16).Ret();
  EXPECT_EQ(Run(P), EFI_SUCCESS);
  EXPECT_TRUE(Raised.empty());
  EXPECT_EQ(State.Ip, CodeAddress(2));
  EXPECT_EQ(State.R[1], 0u);
}

TEST_F(ExceptionDispatch, CallbackChangesReachTheVmExceptControlFlags) {
  ebc::Program P;
  P.Break(3).Ret();
  Load(P);
  State.R[3] = 33;
  uint64_t SeenControlFlags = 1;
  uint64_t SeenR3 = 0;
  OnException = [&](EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT_EBC &Context) {
    SeenControlFlags = Context.ControlFlags;
    SeenR3 = Context.R3;
    Context.R1 = 11;
    Context.R7 = 77;
    Context.Flags = 0x101;
    Context.ControlFlags = 0xFFFF;
    Context.Ip += 2;  // BREAK then advances past the RET at 2
  };
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(SeenControlFlags, 0u);
  EXPECT_EQ(SeenR3, 33u);
  EXPECT_EQ(State.R[1], 11u);
  EXPECT_EQ(State.R[7], 77u);
  EXPECT_EQ(State.Flags, 0x101u);
}

VOID EFIAPI PeriodicAddsToR2(EFI_SYSTEM_CONTEXT Context) { Context.SystemContextEbc->R2 += 5; }

TEST_F(ExceptionDispatch, PeriodicExchangeTakesTheContextAlone) {
  State.R[2] = 1;
  ExchangeContext(&State, nullptr, PeriodicAddsToR2, 0);
  EXPECT_EQ(State.R[2], 6u);
}

TEST_F(ExceptionDispatch, HaltOnExceptionNeverReturns) {
  ExceptionCallbackTable[EXCEPT_EBC_BREAKPOINT] = HaltOnException;
  ebc::Program P;
  P.Break(3).Ret();
  Load(P);
  pid_t Child = fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    Run();
    _exit(0);
  }
  usleep(200 * 1000);
  int Status = 0;
  EXPECT_EQ(waitpid(Child, &Status, WNOHANG), 0) << "the halted execution returned";
  kill(Child, SIGKILL);
  waitpid(Child, &Status, 0);
}

}  // namespace
