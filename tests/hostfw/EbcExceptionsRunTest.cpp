// `efihost --ebc-exceptions` on faulting EBC applications: each VM exception is printed,
// the run ends instead of halting in the driver's default callback, and its exit code
// (5) tells it from a clean run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostfw/EbcExceptionReporter.h"
#include "tests/support/CommandRun.h"
#include "tests/support/ScratchDir.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace {

using namespace ebc;

struct RunResult {
  int ExitCode;
  std::string Err;
};

// Runs efihost with bytevm.efi and App, as the application or (AsDriver) as a second driver.
RunResult Efihost(const std::string &Options, const Program &App, const std::string &Name, bool AsDriver = false) {
  ebcimage::EbcImageContents Contents;
  Contents.Code = App.Finish();
  std::string Image = ScratchDir() + "/" + Name + ".efi";
  ebcimage::WriteEbcImageFile(Image, Contents);
  // Standard error into the pipe, standard output dropped.
  CommandRun Run = RunCommand(std::string(EFIHOST) + " --timeout 5 " + Options + " --driver " + BYTEVM_IMAGE_FILE +
                              (AsDriver ? " --driver " : " ") + Image + " 2>&1 >/dev/null");
  return RunResult{Run.ExitCode, std::move(Run.Out)};
}

TEST(EbcExceptionsRunTest, ExceptionsArePrintedAndTheRunEnds) {
  struct Case {
    const char *Name;
    Program App;
    std::vector<std::string> Printed;
    int ExitCode;
  };
  Program Breakpoint, BadBreak, Stuck, InvalidOpcode, Clean;
  // BREAK 3 goes on: the application still returns EFI_SUCCESS, but the run reported.
  Breakpoint.Movi(64, R(7), 0).Break(3).Ret();
  // BREAK 0 is fatal: the execution ends with R7 as it stood (EFI_NOT_FOUND).
  BadBreak.Movi(64, R(7), 0x800000000000000E).Break(0).Movi(64, R(7), 0).Ret();
  // Single-stepping a jump to itself: the same exception with the same registers over
  // and over, until the reporter ends the execution through a stack fault.
  Label Self = Stuck.NewLabel();
  Stuck.Movi(64, R(7), 0).Movi(64, R(1), 2).Loadsp(0, 1).Bind(Self).Jmp8(Cond::Always, Self).Ret();
  // A fatal exception with R7 at 0: the application "returns" EFI_SUCCESS, which must not
  // pass for a clean run.
  InvalidOpcode.Movi(64, R(7), 0).Raw({0x3F, 0x00}).Ret();
  Clean.Movi(64, R(7), 0).Ret();
  Case Cases[] = {
      {"breakpoint", Breakpoint, {"EBC EXCEPT_EBC_BREAKPOINT at Ip 0x", " R7=0x0 ", "1 VM exception reported"}, 5},
      {"bad-break", BadBreak, {"EBC EXCEPT_EBC_BAD_BREAK at Ip 0x", "returned EFI_NOT_FOUND"}, 5},
      {"stuck", Stuck, {"EXCEPT_EBC_SINGLE_STEP", "makes no progress after 64", "EXCEPT_EBC_STACK_FAULT"}, 5},
      {"invalid-opcode", InvalidOpcode, {"EBC EXCEPT_EBC_INVALID_OPCODE at Ip 0x", " R7=0x0 ", "exit code 5"}, 5},
      {"clean", Clean, {}, 0},
  };
  for (const Case &C : Cases) {
    RunResult R = Efihost("--ebc-exceptions", C.App, C.Name);
    EXPECT_EQ(R.ExitCode, C.ExitCode) << C.Name << "\n" << R.Err;
    for (const std::string &Text : C.Printed) EXPECT_NE(R.Err.find(Text), std::string::npos) << C.Name << ": " << Text;
  }
}

TEST(EbcExceptionsRunTest, EbcDriversStartedAfterTheInterpreterAreCoveredToo) {
  Program Breakpoint;
  Breakpoint.Movi(64, R(7), 0).Break(3).Ret();
  RunResult R = Efihost("--ebc-exceptions", Breakpoint, "driver", /*AsDriver=*/true);
  EXPECT_EQ(R.ExitCode, 5) << R.Err;
  EXPECT_NE(R.Err.find("EBC EXCEPT_EBC_BREAKPOINT"), std::string::npos) << R.Err;
}

// Without the option a VM exception, which would halt the VM for good, is a fault that
// ends the run with its report.
TEST(EbcExceptionsRunTest, WithoutTheOptionAnExceptionEndsTheRunAsAFault) {
  Program Breakpoint;
  Breakpoint.Movi(64, R(7), 0).Break(3).Ret();
  RunResult R = Efihost("--timeout 10", Breakpoint, "halt");
  EXPECT_EQ(R.ExitCode, 4) << R.Err;
  EXPECT_NE(R.Err.find("efihost: EBC fault: EXCEPT_EBC_BREAKPOINT in halt.efi at RVA 0x"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("efihost:   instruction: "), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("  BREAK 3\n"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("efihost: exit code 4\n"), std::string::npos) << R.Err;
}

TEST(EbcExceptionsRunTest, NamesAreTheUefiNames) {
  struct Case {
    EFI_EXCEPTION_TYPE Type;
    const char *Name;
  } Cases[] = {{0, "EXCEPT_EBC_UNDEFINED"},
               {6, "EXCEPT_EBC_STACK_FAULT"},
               {10, "EXCEPT_EBC_SINGLE_STEP"},
               {11, "exception type 11"},
               {-1, "exception type -1"}};
  for (const Case &C : Cases) EXPECT_EQ(ebcexceptions::ExceptionName(C.Type), C.Name);
}

}  // namespace
