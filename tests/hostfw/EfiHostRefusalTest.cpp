// What efihost refuses or reports with its EBC options, one row a case: a trace file that
// names an input, numbers past 64 bits, a trace that cannot be written, a trace cut short
// by --timeout, a FIFO input without a writer, a VM exception the timeout names, breakpoints off instruction starts or
// on data, control bytes in debugger input, and a service called with a pointer that points nowhere. The inputs are
// checked unchanged after each run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/hostfw/TestFiles.h"
#include "tests/support/CommandRun.h"
#include "tests/support/InputSnapshot.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace {

using namespace ebc;

struct Files {
  std::string Dir, Hello, Map, Spin, BadPointer, BadBreak, Fifo;
};

// Hello prints "Hi" through ConOut (main: MOVI, CALLEX...), its map names main and the
// data label Greeting; Spin jumps to itself; BadPointer calls OutputString with the
// string at address 0x10; BadBreak runs BREAK 0, a VM exception.
const Files &Programs() {
  static const Files F = [] {
    Files Out;
    Out.Dir = ScratchDir() + "/refusals";
    mkdir(Out.Dir.c_str(), 0777);
    auto Printing = [](uint64_t Text, bool Relocated) {
      Program P;
      P.Movi(64, R(6), 3, 16)                       // main+0x0, 4 bytes
          .Mov(Op::MOVnw, R(1), At(0, Nat(3)))      // SystemTable
          .Mov(Op::MOVnw, R(2), At(1, Nat(5, 24)))  // ConOut
          .Mov(Op::MOVnw, R(3), At(2, Nat(1)))      // OutputString
          .Movi(64, R(4), Text, 64)                 // main+0x10: the text
          .Pushn(R(4))
          .Pushn(R(2))
          .Call32(R(3), /*Relative=*/false, /*Native=*/true)
          .Popn(R(2))
          .Popn(R(4))
          .Movi(64, R(7), 0, 16)
          .Ret();
      ebcimage::EbcImageContents Contents;
      Contents.Code = P.Finish();
      Contents.Data = {'H', 0, 'i', 0, '\r', 0, '\n', 0, 0, 0};
      if (Relocated) Contents.Addresses = {{ebcimage::Section::Text, 0x12, ebcimage::Section::Data, 0}};
      return Contents;
    };
    ebcimage::EbcImageContents Hello = Printing(0, true);
    Out.Hello = Out.Dir + "/hello.efi";
    WriteBytes(Out.Hello, ebcimage::WriteEbcImage(Hello));
    char Map[128];
    std::snprintf(Map, sizeof(Map), "%08X main\n%08X Greeting\n", ebcimage::SectionRva(Hello, ebcimage::Section::Text),
                  ebcimage::SectionRva(Hello, ebcimage::Section::Data));
    Out.Map = Out.Dir + "/hello.map";
    WriteBytes(Out.Map, std::vector<uint8_t>(Map, Map + std::string(Map).size()));
    Out.BadPointer = Out.Dir + "/bad-pointer.efi";
    WriteBytes(Out.BadPointer, ebcimage::WriteEbcImage(Printing(0x10, false)));
    Program Spin;
    Label Top = Spin.NewLabel();
    Spin.Bind(Top).Jmp8(Cond::Always, Top);
    ebcimage::EbcImageContents SpinContents;
    SpinContents.Code = Spin.Finish();
    Out.Spin = Out.Dir + "/spin.efi";
    WriteBytes(Out.Spin, ebcimage::WriteEbcImage(SpinContents));
    Program Break;
    Break.Break(0).Ret();
    ebcimage::EbcImageContents BreakContents;
    BreakContents.Code = Break.Finish();
    Out.BadBreak = Out.Dir + "/bad-break.efi";
    WriteBytes(Out.BadBreak, ebcimage::WriteEbcImage(BreakContents));
    Out.Fifo = Out.Dir + "/fifo";
    mkfifo(Out.Fifo.c_str(), 0600);
    return Out;
  }();
  return F;
}

struct RefusalCase {
  std::string Arguments;
  int Exit;
  std::string Errors;  // in stderr
  std::string Output;  // in stdout, or empty
};

TEST(EfiHostRefusalTest, EachRefusalNamesItsCauseAndLeavesTheInputs) {
  const Files &F = Programs();
  const std::string Vm = std::string(" --driver ") + BYTEVM_IMAGE;
  const std::string Trace = F.Dir + "/trace.txt";
  const RefusalCase Cases[] = {
      {"--trace-ebc=" + F.Hello + Vm + " " + F.Hello, 2,
       "efihost: " + F.Hello + ": --trace-ebc and the application name the same file; nothing was written", ""},
      {Vm + " --trace-ebc=" + BYTEVM_IMAGE, 2, ": --trace-ebc and --driver name the same file", ""},
      {"--ebc-symbols " + F.Map + " --trace-ebc=" + F.Map + Vm + " " + F.Hello, 2,
       "efihost: " + F.Map + ": --trace-ebc and --ebc-symbols name the same file", ""},
      {"--vars " + F.Hello + Vm + " " + F.Hello, 2, ": --vars and the application name the same file", ""},
      {"--trace-ebc --trace-ebc-limit 99999999999999999999" + Vm + " " + F.Hello, 2,
       "efihost: --trace-ebc-limit expects a positive count below 2^64", ""},
      {"--trace-ebc=/dev/full" + Vm + " " + F.Hello, 2,
       "efihost: /dev/full: cannot write the trace: No space left on device", "Hi"},
      {"--timeout 1 --trace-ebc=" + Trace + " --ebc-symbols " + F.Fifo + Vm + " " + F.Hello, 3, "efihost: timed out",
       ""},
      {"--timeout 1 --trace-ebc=" + F.Fifo + Vm + " " + F.Hello, 3, "efihost: timed out", ""},
      {"--timeout 0.5" + Vm + " " + F.BadBreak, 4,
       "efihost: EBC fault: EXCEPT_EBC_BAD_BREAK in bad-break.efi at RVA 0x", ""},
      {"--timeout 10" + Vm + " " + F.BadPointer, 4, "efihost: SIGSEGV in efihost's own code (rip 0x", ""},
  };
  for (const RefusalCase &Case : Cases) {
    InputSnapshot Before({F.Hello, F.Map, BYTEVM_IMAGE});
    CommandRun Run = RunCommand(std::string(EFIHOST) + " " + Case.Arguments, {.CollectErr = true});
    EXPECT_EQ(Run.ExitCode, Case.Exit) << Case.Arguments << "\n" << Run.Err;
    EXPECT_NE(Run.Err.find(Case.Errors), std::string::npos) << Case.Arguments << "\n" << Run.Err;
    EXPECT_NE(Run.Out.find(Case.Output), std::string::npos) << Case.Arguments << "\n" << Run.Out;
    EXPECT_EQ(Before.Changes(), "") << Case.Arguments;
  }
}

// A fault in efihost serving the call names the calling images: the interpreter's, and
// the EBC image whose Ip it holds.
TEST(EfiHostRefusalTest, AServiceCalledWithABadPointerNamesTheCallers) {
  const Files &F = Programs();
  CommandRun Run = RunCommand(std::string(EFIHOST) + " --timeout 10 --driver " + BYTEVM_IMAGE + " " + F.BadPointer,
                              {.CollectErr = true});
  EXPECT_EQ(Run.ExitCode, 4) << Run.Err;
  EXPECT_NE(Run.Err.find("faulting address 0x10, serving a call from image"), std::string::npos) << Run.Err;
  EXPECT_NE(Run.Err.find(F.BadPointer), std::string::npos) << Run.Err;
}

// A run ended by --timeout leaves the trace complete up to the last instruction run.
TEST(EfiHostRefusalTest, ATraceCutByTheTimeoutEndsWithAWholeLine) {
  const Files &F = Programs();
  const std::string Trace = F.Dir + "/spin.txt";
  CommandRun Run = RunCommand(
      std::string(EFIHOST) + " --timeout 0.5 --trace-ebc=" + Trace + " --driver " + BYTEVM_IMAGE + " " + F.Spin,
      {.CollectErr = true});
  EXPECT_EQ(Run.ExitCode, 3) << Run.Err;
  std::string Text = ReadText(Trace);
  ASSERT_FALSE(Text.empty());
  EXPECT_EQ(Text.back(), '\n');
  EXPECT_NE(Text.find("JMP8 "), std::string::npos) << Text.substr(0, 200);
}

// Breakpoints go on instruction starts in code only; debugger input is echoed with its
// control bytes escaped.
TEST(EfiHostRefusalTest, BreakpointsOffInstructionStartsOrOnDataAreRefused) {
  const Files &F = Programs();
  CommandRun Run = RunCommand(
      std::string(EFIHOST) + " --timeout 10 --ebc-debug --ebc-symbols " + F.Map + " --driver " + BYTEVM_IMAGE + " " +
          F.Hello,
      {.Input = "break main+1\nbreak main+2\nbreak Greeting\nbreak main+4\n\x1b[2J\nc\nc\n", .CollectErr = true});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  for (const char *Expected :
       {" main+0x1: an odd address (EBC instructions start at even addresses)\n",
        " main+0x2: not an instruction start\n", " Greeting: not code (a data section of hello.efi)\n",
        "breakpoint 1 at ", " main+0x4\n", "(ebc) \\x1B[2J\n", "unknown command or arguments: '\\x1B[2J'",
        "stopped: breakpoint\n", "Hi"}) {
    EXPECT_NE(Run.Out.find(Expected), std::string::npos) << Expected << "\n" << Run.Out;
  }
  EXPECT_EQ(Run.Out.find("no breakpoint at 0"), Run.Out.find("no breakpoint at "));
}

}  // namespace
