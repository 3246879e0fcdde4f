// efihost --trace-ebc and --ebc-debug on bytevm.efi as built, with a small EBC program:
// main counts R1 down in a CALLed function (a loop of SUB, CMPI and JMP8), then prints
// "Hi" through ConOut->OutputString, a CALLEX to native code. The debugger is driven
// through standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/hostfw/TestFiles.h"
#include "tests/hostfw/Transcript.h"
#include "tests/support/CommandRun.h"
#include "tools/ebc-as/EbcEncoder.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace {

using namespace ebc;

// Builds one small EBC image and its map once, hands both to efihost on the command line, and
// judges each run by its exit code and the text it printed. CountdownProgram makes the files,
// Application turns them into the tail of a command line, and Efihost runs it with the given
// standard input. The trace test compares every line with a table worked out from the program,
// while the debugger session is matched as fragments in order. Offsets, register values and labels
// are repeated in those tables, so a change to the program has to be carried into them.
struct TestProgram {
  std::string Image;
  std::string Map;
};

// The program, its image and its symbols map (main, countdown, loop).
const TestProgram &CountdownProgram() {
  // The files are written on the first call and shared by later calls in the process, so the tests
  // work on the same image and labels.
  static const TestProgram Files = [] {
    Program P;
    Label Countdown = P.NewLabel(), Loop = P.NewLabel();
    // R0 is back at its entry value once countdown has returned, so +3 naturals skips the return
    // frame (two slots) and ImageHandle and reaches SystemTable at +24. ConOut is at 24 + 5*8 = 64
    // in the table. The arguments are pushed last first, the text and then This, and the two POPn
    // take them off again so that the final RET finds its return address.
    P.Movi(64, R(1), 3, 16)                       // main+0x0
        .Call(Countdown)                          // main+0x4
        .Mov(Op::MOVnw, R(1), At(0, Nat(3)))      // main+0xA: SystemTable
        .Mov(Op::MOVnw, R(2), At(1, Nat(5, 24)))  // ConOut
        .Mov(Op::MOVnw, R(3), At(2, Nat(1)))      // OutputString
        .Movi(64, R(4), 0, 64)                    // main+0x16: the text, relocated
        .Pushn(R(4))
        .Pushn(R(2))
        .Call32(R(3), /*Relative=*/false, /*Native=*/true)  // main+0x24
        .Popn(R(2))
        .Popn(R(4))
        .Movi(64, R(7), 0, 16)
        .Ret()
        .Bind(Countdown)
        .Movi(64, R(2), 1, 16)
        .Bind(Loop)
        .DataOp(Op::SUB, true, R(1), R(2))
        .Cmpi(Op::CMPIeq, true, R(1), 0)
        .Jmp8(Cond::IfClear, Loop)
        .Ret();
    ebcimage::EbcImageContents Contents;
    Contents.Code = P.Finish();
    // UTF-16 text, low byte first, with a two-byte terminator. The string holds a CR, yet the
    // tests expect plain "Hi\n" from the run.
    Contents.Data = {'H', 0, 'i', 0, '\r', 0, '\n', 0, 0, 0};
    // The MOVIqq at main+0x16 has two opcode bytes, so its 8-byte immediate is at 0x18. This
    // offset must move along when an instruction before it changes its length.
    Contents.Addresses = {{ebcimage::Section::Text, 0x18, ebcimage::Section::Data, 0}};
    TestProgram Out{ScratchDir() + "/countdown.efi", ScratchDir() + "/countdown-labels.map"};
    WriteBytes(Out.Image, ebcimage::WriteEbcImage(Contents));
    // The map holds RVAs, not code offsets. With the code at 0x1C0, countdown (offset 0x30)
    // becomes 0x1F0 and loop, one 4-byte instruction later, 0x1F4.
    uint32_t Text = ebcimage::SectionRva(Contents, ebcimage::Section::Text);
    char Map[160];
    std::snprintf(Map, sizeof(Map), "# labels\n%08X main\n%08X countdown\n%08X loop\n", Text,
                  Text + static_cast<uint32_t>(P.Offset(Countdown)), Text + static_cast<uint32_t>(P.Offset(Loop)));
    std::string MapText = Map;
    WriteBytes(Out.Map, std::vector<uint8_t>(MapText.begin(), MapText.end()));
    return Out;
  }();
  return Files;
}

// Standard error is collected apart from standard output, because a trace without a file name goes
// there and the program's own output is compared for equality.
CommandRun Efihost(const std::string &Options, const std::string &Input = "") {
  return RunCommand(std::string(EFIHOST) + " --timeout 10 " + Options, {.Input = Input, .CollectErr = true});
}

// The result starts with a space so that it can follow an option directly. The interpreter comes
// before the image because EBC debugging needs a driver started earlier.
std::string Application(bool WithSymbols = true) {
  const TestProgram &P = CountdownProgram();
  return std::string(" --driver ") + BYTEVM_IMAGE + (WithSymbols ? " --ebc-symbols " + P.Map : "") + " " + P.Image;
}

// A final newline adds no empty element, so "a\nb\n" gives two lines and empty text gives none;
// empty lines in between are kept.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  for (size_t At = 0; At < Text.size();) {
    size_t End = Text.find('\n', At);
    if (End == std::string::npos) End = Text.size();
    Out.push_back(Text.substr(At, End - At));
    At = End + 1;
  }
  return Out;
}

TEST(EbcDebugTest, TheTraceShowsEachInstructionWithTheRegistersItChanged) {
  std::string TraceFile = ScratchDir() + "/trace.txt";
  CommandRun R = Efihost("--trace-ebc=" + TraceFile + Application());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Out, "Hi\n");
  struct Row {
    const char *Where;
    const char *Text;
    const char *Changes;  // the whole change list, or "*" where it holds addresses
  };
  // The two null change lists are filled in for each pass below. A null must not reach the
  // comparison, which makes a std::string of it.
  const Row Loop[] = {
      {"loop", "SUB64 R1, R2", nullptr},
      {"loop+0x2", "CMPI64weq R1, 0", nullptr},
      {"loop+0x6", "JMP8cc loop", ""},
  };
  std::vector<Row> Expected = {
      {"main", "MOVIqw R1, 3", " R1=0x3"},
      {"main+0x4", "CALL32 countdown", "*"},
      {"countdown", "MOVIqw R2, 1", " R2=0x1"},
  };
  const char *Counts[] = {" R1=0x2", " R1=0x1", " R1=0x0"};
  for (const char *Count : Counts) {
    Expected.push_back({Loop[0].Where, Loop[0].Text, Count});
    // Only the third pass compares R1 equal to 0 and sets the flag, so the first two show no
    // change. Comparing pointers is enough here, as Count is itself an element of Counts.
    Expected.push_back({Loop[1].Where, Loop[1].Text, Count == Counts[2] ? " Flags=0x1" : ""});
    Expected.push_back(Loop[2]);
  }
  // An instruction that writes the value a register already holds lists no change, which is why
  // MOVIqw R7, 0 is expected with an empty list.
  Expected.insert(Expected.end(), {
                                      {"loop+0x8", "RET", "*"},
                                      {"main+0xA", "MOVnw R1, @R0(+3,+0)", "*"},
                                      {"main+0xE", "MOVnw R2, @R1(+5,+24)", "*"},
                                      {"main+0x12", "MOVnw R3, @R2(+1,+0)", "*"},
                                      {"main+0x16", "MOVIqq R4, countdown.efi+0x200", "*"},
                                      {"main+0x20", "PUSHn R4", "*"},
                                      {"main+0x22", "PUSHn R2", "*"},
                                      {"main+0x24", "CALL32EXa R3", ""},  // OutputString left R7 at 0
                                      {"main+0x26", "POPn R2", "*"},
                                      {"main+0x28", "POPn R4", "*"},
                                      {"main+0x2A", "MOVIqw R7, 0", ""},
                                      {"main+0x2E", "RET", ""},
                                  });
  std::vector<std::string> Trace = Lines(ReadText(TraceFile));
  // 3 rows before the loop, 3 passes of 3 rows and 12 rows after it make 24. A different count
  // stops the test here, since the loop below uses one index for both lists.
  ASSERT_EQ(Trace.size(), Expected.size()) << ReadText(TraceFile);
  for (size_t Index = 0; Index < Trace.size(); Index++) {
    const std::string &Line = Trace[Index];
    // 16 digits and two spaces put WHERE at column 18, its 24 columns and a space put TEXT at 43,
    // and 36 more put the changes at 79.
    const Row &E = Expected[Index];
    // "IIIIIIIIIIIIIIII  WHERE(24) TEXT(36)CHANGES"
    std::string Where = Line.substr(18, 24), Text = Line.substr(43, 36),
                Changes = Line.size() > 79 ? Line.substr(79) : "";
    // For a blank field the search gives npos, and npos + 1 is 0, so the whole field is erased.
    Where.erase(Where.find_last_not_of(' ') + 1);
    Text.erase(Text.find_last_not_of(' ') + 1);
    EXPECT_EQ(Where, E.Where) << Line;
    EXPECT_EQ(Text, E.Text) << Line;
    if (std::string(E.Changes) != "*") EXPECT_EQ(Changes, E.Changes) << Line;
  }
  EXPECT_NE(Trace[1].find(" R0=0x"), std::string::npos) << "the CALL pushes a frame: " << Trace[1];

  // A limit ends the trace, not the program.
  CommandRun Limited = Efihost("--trace-ebc --trace-ebc-limit 2" + Application(/*WithSymbols=*/false));
  EXPECT_EQ(Limited.ExitCode, 0);
  EXPECT_EQ(Limited.Out, "Hi\n");
  // Without a map, places are given as image name plus RVA: main+0x4 is 0x1C0 + 4, and the call's
  // target is 0x1C0 + 0x30.
  EXPECT_NE(Limited.Err.find("  countdown.efi+0x1C4      CALL32 countdown.efi+0x1F0"), std::string::npos)
      << Limited.Err;
  std::string Last = "\ntrace: limit of 2 instructions reached\n";
  // The min keeps the start at 0 when the output is shorter than Last, where substr would
  // otherwise throw.
  EXPECT_EQ(Limited.Err.substr(Limited.Err.size() - std::min(Limited.Err.size(), Last.size())), Last) << Limited.Err;
}

TEST(EbcDebugTest, AScriptedSessionStepsBreaksAndShowsFramesAndMemory) {
  // R1 is set to 1 just before the SUB, so one pass brings it to 0, the jump is not taken and the
  // steps go straight on to the RET.
  const char *Script =
      "break countdown\n"
      "continue\n"
      "bt\n"
      "step\n"
      "regs\n"
      "set R1 1\n"
      "next\n"
      "\n"  // repeats next
      "step\n"
      "step\n"
      "break main+0x24\n"
      "c\n"
      "next\n"  // over the CALLEX: the text is printed
      "x R4 8\n"
      "dis main+0x2A\n"
      "delete main+0x24\n"
      "break nowhere\n"
      "continue\n";
  CommandRun R = Efihost("--ebc-debug" + Application(), Script);
  ASSERT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  const std::string Expected[] = {
      "stopped: entry point of countdown.efi\n=> ",
      "  main                     MOVIqw R1, 3\n(ebc) break countdown\nbreakpoint 1 at ",
      "(ebc) continue\nstopped: breakpoint\n=> ",
      "  countdown                MOVIqw R2, 1\n(ebc) bt\n#0  ",
      "  countdown\n#1  ",
      "  main+0xA\n(ebc) step\nstopped: step\n=> ",
      "  loop                     SUB64 R1, R2\n(ebc) regs\nR0=",
      "  R1=0000000000000003  R2=0000000000000001  R3=",
      "(ebc) set R1 1\n(ebc) next\nstopped: step\n=> ",
      "  loop+0x2                 CMPI64weq R1, 0\n(ebc) \nstopped: step\n=> ",
      "  loop+0x6                 JMP8cc loop\n(ebc) step\nstopped: step\n=> ",
      "  loop+0x8                 RET\n(ebc) step\nstopped: step\n=> ",
      "  main+0xA                 MOVnw R1, @R0(+3,+0)\n(ebc) break main+0x24\nbreakpoint 2 at ",
      "(ebc) c\nstopped: breakpoint\n=> ",
      "  main+0x24                CALL32EXa R3\n(ebc) next\nHi\nstopped: step\n=> ",
      "  main+0x26                POPn R2\n(ebc) x R4 8\n",
      "  48 00 69 00 0D 00 0A 00                          H.i.....\n(ebc) dis main+0x2A\n   ",
      "  main+0x2A                MOVIqw R7, 0\n   ",
      "  main+0x2E                RET\n   ",
      "(ebc) delete main+0x24\ndeleted breakpoint 2 at ",
      "(ebc) break nowhere\n'nowhere' is no address or label\n(ebc) continue\n",
  };
  std::string Missing;
  size_t At = FindInOrder(R.Out, {std::begin(Expected), std::end(Expected)}, Missing);
  ASSERT_NE(At, std::string::npos) << "missing, in order: " << Missing << "\n---\n" << R.Out;
  // Breakpoint 1 is still set, but countdown is not called again, and breakpoint 2 has been
  // deleted, so the last continue must not stop.
  EXPECT_EQ(R.Out.find("stopped:", At), std::string::npos) << "the program ran on to its end:\n" << R.Out;
}

TEST(EbcDebugTest, EndOfInputDetachesQuitEndsTheRunAndBadOptionsAreRefused) {
  CommandRun Detached = Efihost("--ebc-debug" + Application(), "step\n");
  EXPECT_EQ(Detached.ExitCode, 0) << Detached.Err;
  EXPECT_NE(Detached.Out.find("end of input: the debugger detaches and the program runs on\nHi\n"), std::string::npos)
      << Detached.Out;

  // The session quits at the entry stop, before any instruction has run, so the text must not
  // appear.
  CommandRun Quit = Efihost("--ebc-debug" + Application(), "quit\n");
  EXPECT_EQ(Quit.ExitCode, 1);
  EXPECT_EQ(Quit.Out.find("Hi"), std::string::npos) << Quit.Out;

  std::string BadMap = ScratchDir() + "/bad.map";
  WriteBytes(BadMap, {'#', '\n', '1', '2', ' ', 'x', '\n'});
  struct Refusal {
    std::string Options;
    const char *Message;
  } Refusals[] = {
      {"--trace-ebc " + CountdownProgram().Image, "needs the EBC debug support of a driver started before it"},
      {"--trace-ebc --ebc-symbols " + BadMap + Application(false), "bad.map:2: expected \"XXXXXXXX NAME\""},
      {"--ebc-symbols =" + BadMap + Application(false), "--ebc-symbols expects IMAGE=MAP or MAP"},
      {"--trace-ebc-limit 0 --trace-ebc" + Application(false), "--trace-ebc-limit expects a positive count"},
      {"--trace-ebc=" + ScratchDir() + "/no/such/dir/trace" + Application(false), "cannot write the trace file"},
  };
  // Application(false) leaves out the program's own map, so the --ebc-symbols under test is the
  // only one on the command line.
  for (const Refusal &C : Refusals) {
    CommandRun R = Efihost(C.Options);
    EXPECT_EQ(R.ExitCode, 2) << C.Options;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << R.Err;
  }
}

}  // namespace
