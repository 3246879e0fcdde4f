// Faults and memory errors of a C driver with planted bugs (bugs/BugDriver.c, at -O0 and
// -O2, its map beside it), whose protocol members native code calls through thunks: the
// reports in EBC terms, the debugger stopping there, the trace of thunk-entered code, and
// maps checked against the image they are given for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostfw/TestFiles.h"
#include "tests/hostfw/Transcript.h"
#include "tests/support/CommandRun.h"

namespace {

// Runs a native caller against two builds of one EBC driver, picks the bug by a command-line word,
// and matches what efihost prints as fragments in order. Efihost puts the command line together,
// with the interpreter first, then the driver, then the caller. Longer debugger sessions are
// written as tables of SessionRow, which RunSessionTable turns into both the input and the
// expected transcript for each build. Source line numbers, variable values and block sizes of the
// driver are repeated here, so an edit to its source has to be followed in these tables.
struct Build {
  const char *Name;
  std::string Image;
};

// The names are more than labels for messages: tests compare Name with "-O0" to decide which
// expectations apply.
const Build kBuilds[] = {{"-O0", BUG_DRIVER_O0_IMAGE}, {"-O2", BUG_DRIVER_O2_IMAGE}};

// The word in Bug goes last, as the argument of the caller application, and selects the protocol
// member to be called. Input is the debugger's script and stays empty for runs without it.
CommandRun Efihost(const std::string &Options, const std::string &Driver, const std::string &Bug,
                   const std::string &Input = "") {
  return RunCommand(std::string(EFIHOST) + " --timeout 20 " + Options + " --driver " + BYTEVM_IMAGE + " --driver " +
                        Driver + " " + BUG_CALLER_IMAGE + " " + Bug,
                    {.Input = Input, .CollectErr = true});
}

// Reports name an image by its file name alone, so expected texts need the path without its
// directories.
std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

// Exit is 4 for a fault, 7 for a memory error and 0 for the clean run. The fragments leave out
// addresses and offsets, which differ between the builds.
struct BugCase {
  const char *Bug;
  int Exit;
  std::vector<std::string> Printed;  // in stderr, in this order; IMAGE stands for the driver's file name
};

TEST(EbcFaultTest, EachPlantedBugIsReportedInEbcTermsWithItsExitCode) {
  // The cases differ in when the error is found. In "table" the loop writes one 16-byte entry past
  // a block of 4*16 = 64 bytes, so the first changed byte is at +64 and the free finds it. In
  // "overrun" the changed byte after the 24-byte block is found only at exit. In "page-overrun"
  // two pages are 0x2000 bytes, so the access at +0x2000 hits the guard page at once; that run
  // also reports a fault but still ends with 7, not 4.
  const BugCase Cases[] = {
      {"null",
       4,
       {"efihost: EBC fault: SIGSEGV (faulting address 0x0) in IMAGE at RVA 0x", " (ReadThrough+0x",
        "efihost:   instruction: ", "efihost:   R0=", " R7=", "efihost:   Flags=", "efihost:   EBC call stack:\n",
        "efihost:     #0  ", "  ReadThrough+0x", "efihost:   entered from native code through a thunk\n",
        "efihost:   in the code of bytevm.efi at offset 0x", "efihost: exit code 4\n"}},
      {"divide",
       4,
       {"efihost: EBC fault: EXCEPT_EBC_DIVIDE_ERROR in IMAGE at RVA 0x", " (Divide+0x",
        "efihost:   instruction: ", "  DIV", "efihost:     #0  ", "  Divide+0x", "efihost: exit code 4\n"}},
      {"table",
       7,
       {"efihost: memory error: overrun of pool block 0x",
        " bytes of EfiBootServicesData): ", " after it changed, the first at +64, found when it is freed\n",
        "efihost:   allocated by IMAGE: ", ", EBC, called from FillTable+0x",
        "efihost:   freed by IMAGE: ", ", called from FillTable+0x", "efihost: exit code 7\n"}},
      {"overrun",
       7,
       {"efihost: memory error: overrun of pool block 0x", "(24 bytes of EfiBootServicesData): 1 guard byte after it",
        "the first at +24, found at exit\n", "efihost:   allocated by IMAGE: ", ", called from Overrun+0x",
        "efihost: exit code 7\n"}},
      {"free-twice",
       7,
       {"efihost: memory error: double free of pool block 0x", "efihost:   allocated by IMAGE: ",
        "called from FreeTwice+0x", "efihost:   freed first by IMAGE: ", "called from FreeTwice+0x",
        "efihost:   freed again by IMAGE: ", "called from FreeTwice+0x", "efihost: exit code 7\n"}},
      {"wild",
       7,
       {"efihost: memory error: FreePool of 0x", ", which no AllocatePool returned\n",
        "efihost:   freed by IMAGE: ", ", called from FreeWild+0x", "efihost: exit code 7\n"}},
      {"string",
       4,
       {"efihost: SIGSEGV in efihost's own code (rip 0x", "faulting address 0x10, serving a call from image",
        "efihost: EBC fault: SIGSEGV (faulting address 0x10) in efihost's own code serving this call in IMAGE at RVA "
        "0x",
        " (BadString+0x", "  CALL", "efihost:     #0  ", "efihost: exit code 4\n"}},
      {"page-overrun",
       7,
       {"efihost: memory error: overrun of 2 pages at 0x",
        " (EfiBootServicesData): an access at +0x2000, in the "
        "guard page after them, caught as it happened\n",
        "efihost:   allocated by IMAGE: ", ", EBC, called from PageOverrun+0x",
        "efihost: EBC fault: SIGSEGV (faulting address 0x", " (PageOverrun+0x", "efihost:     #0  ", "  PageOverrun+0x",
        "efihost: exit code 7\n"}},
      {"pages-twice",
       7,
       {"efihost: memory error: double FreePages of 2 pages at 0x", "efihost:   allocated by IMAGE: ",
        "called from FreePagesTwice+0x", "efihost:   freed first by IMAGE: ", "called from FreePagesTwice+0x",
        "efihost:   freed again by IMAGE: ", "called from FreePagesTwice+0x", "efihost: exit code 7\n"}},
      {"pages-wild",
       7,
       {"efihost: memory error: FreePages of 1 page at 0x", ", which no AllocatePages returned\n",
        "efihost:   freed by IMAGE: ", ", called from FreePagesWild+0x", "efihost: exit code 7\n"}},
      {"good", 0, {}},
  };
  for (const Build &B : kBuilds) {
    for (const BugCase &C : Cases) {
      CommandRun R = Efihost("", B.Image, C.Bug);
      std::string Where = std::string(B.Name) + " " + C.Bug + "\n" + R.Err;
      EXPECT_EQ(R.ExitCode, C.Exit) << Where;
      // A copy, because the file name put in for IMAGE differs between the builds while the table
      // is shared.
      std::vector<std::string> Printed = C.Printed;
      for (std::string &Part : Printed) {
        // Only the first IMAGE in a fragment is replaced, so a fragment may hold the word once.
        // The match is case-sensitive and leaves "a call from image" alone.
        if (size_t Image = Part.find("IMAGE"); Image != std::string::npos) Part.replace(Image, 5, FileName(B.Image));
      }
      std::string Missing;
      // The "good" case has no fragments, and an empty list must count as found.
      EXPECT_NE(FindInOrder(R.Err, Printed, Missing), std::string::npos) << "missing, in order: " << Missing << "\n"
                                                                         << Where;
      // The caller prints the result of its call, which shows that the member ran and returned to
      // native code.
      if (C.Exit == 0) EXPECT_NE(R.Out.find("bug caller: 0x0000000000000007"), std::string::npos) << R.Out;
      EXPECT_EQ(R.Err.find("warning"), std::string::npos) << "the map beside the image is its own\n" << Where;
    }
  }
}

// A debugger session: a breakpoint by a driver's function name, the stop there when native
// code calls it, the backtrace, then the fault at the faulting instruction.
TEST(EbcFaultTest, TheDebuggerStopsInADriverMemberAndAtItsFault) {
  for (const Build &B : kBuilds) {
    // The first c runs from the driver's entry point to the breakpoint, reached when the caller
    // uses the protocol. The second runs into the null access, and the last shows that a fault
    // cannot be continued from.
    CommandRun R = Efihost("--ebc-debug", B.Image, "null", "break ReadThrough\nc\nbt\nc\nregs\nbt\nc\n");
    std::string Where = std::string(B.Name) + "\n" + R.Out + "\n---\n" + R.Err;
    EXPECT_EQ(R.ExitCode, 4) << Where;
    // The first stop is inside ReadThrough at its first instruction, so the name stands without an
    // offset; at the fault it is followed by "+0x".
    const std::string Expected[] = {
        "stopped: entry point of " + FileName(B.Image) + "\n",
        "(ebc) break ReadThrough\nbreakpoint 1 at ",
        " ReadThrough at BugDriver.c:14\n",
        "stopped: breakpoint\n=> ",
        "  ReadThrough ",
        "(ebc) bt\n#0  ",
        "  ReadThrough at BugDriver.c:14\n",
        " (native code, through a thunk)\n(ebc) c\n",
        "stopped: EBC fault: SIGSEGV (faulting address 0x0)\n=> ",
        "  ReadThrough+0x",
        "(ebc) regs\nR0=",
        "(ebc) bt\n#0  ",
        "  ReadThrough+0x",
        "(ebc) c\nthe fault cannot be resumed: efihost ends\n",
    };
    std::string Missing;
    EXPECT_NE(FindInOrder(R.Out, {std::begin(Expected), std::end(Expected)}, Missing), std::string::npos)
        << "missing, in order: " << Missing << "\n"
        << Where;
  }
}

// At the level of C (-g's NAME.dbg beside the image): a breakpoint by FILE:LINE in a
// protocol member, the backtrace through its native caller, struct members through
// pointers, stepping by line, list, finish; the fault report names the line.
TEST(EbcFaultTest, TheDebuggerWorksInTermsOfTheCSource) {
  for (const Build &B : kBuilds) {
    bool O0 = std::string(B.Name) == "-O0";
    CommandRun R = Efihost("--ebc-debug", B.Image, "table",
                           "break BugDriver.c:23\nc\nbt\nprint Count\nprint *This\n"
                           "info args\nnext\nlist 22\nprint Table[0].Key\nx/2xg Table\nfinish\n");
    std::string Where = std::string(B.Name) + "\n" + R.Out + "\n---\n" + R.Err;
    // These fragments hold for both builds. "list 22" shows ten lines around the given one, 17 to
    // 26, so the first, the requested and the last line are checked.
    std::vector<std::string> Expected = {"(ebc) break BugDriver.c:23\nbreakpoint 1 at ",
                                         " FillTable+0x",
                                         " at BugDriver.c:23\n",
                                         "stopped: breakpoint\n=> ",
                                         "FillTable (This=",
                                         "Count=4) at BugDriver.c:23\n",
                                         "23\t    Table[Index].Key = Index;\n",
                                         "(ebc) bt\n#0  ",
                                         "  FillTable+0x",
                                         " at BugDriver.c:23\n#1  ",
                                         "  bug-caller.efi+0x",
                                         " (native code, through a thunk)\n",
                                         "(ebc) print Count\n$1 = 4\n",
                                         "(ebc) info args\n",
                                         "(ebc) next\nstopped: step\n",
                                         "at BugDriver.c:24\n",
                                         "(ebc) list 22\n17\t",
                                         "22\t  for (UINTN Index = 0; Index <= Count; Index++) {\n",
                                         "26\t",
                                         "(ebc) finish\nrun till exit from #0  FillTable"};
    // Position 14 is just behind the "info args" echo, so the two values are looked for before the
    // output of next. A fragment added further up in the list moves this position.
    if (O0) {
      // -O0 keeps every variable in its frame slot.
      Expected.insert(Expected.begin() + 14, {"This = (BUG_PROTOCOL *) 0x", "Count = 4\n"});
      // Inserted before the finish entry, which has to stay last. Of the two words dumped, only
      // the first has a known value, the key 0; the second is just checked to be there.
      Expected.insert(Expected.end() - 1,
                      {"(ebc) print Table[0].Key\n$", " = 0\n", "(ebc) x/2xg Table\n", ":\t0x0000000000000000\t0x"});
    }
    std::string Missing;
    EXPECT_NE(FindInOrder(R.Out, Expected, Missing), std::string::npos) << "missing, in order: " << Missing << "\n"
                                                                        << Where;
    // Looked for on its own, outside the ordered list. $2 follows from print Count having taken
    // $1.
    EXPECT_NE(R.Out.find("(ebc) print *This\n$2 = {ReadThrough = 0x"), std::string::npos) << Where;
  }
  CommandRun Fault = Efihost("", BUG_DRIVER_O0_IMAGE, "null");
  EXPECT_NE(Fault.Err.find("(ReadThrough+0x"), std::string::npos) << Fault.Err;
  EXPECT_NE(Fault.Err.find("efihost:   source: BugDriver.c:14\n"), std::string::npos) << Fault.Err;
  // A memory error names the lines of the calls that allocated and freed the block.
  CommandRun Memory = Efihost("", BUG_DRIVER_O0_IMAGE, "table");
  std::string Missing;
  EXPECT_NE(FindInOrder(Memory.Err,
                        {", called from FillTable+0x", " at BugDriver.c:20\n", "freed by ",
                         ", called from FillTable+0x", " at BugDriver.c:27\n"},
                        Missing),
            std::string::npos)
      << Missing << "\n"
      << Memory.Err;
  // The innermost and only EBC frame carries its source line too, directly before the note that
  // native code entered it.
  EXPECT_NE(Fault.Err.find(") at BugDriver.c:14\nefihost:   entered from native code"), std::string::npos) << Fault.Err;
}

// gdb's habits, as a table of commands and what each prints (fragments, in order): the
// session stops in FillTable's loops, then in FreePool at the overrun it finds.
struct SessionRow {
  const char *Command;
  // Fragments of the command's output, without the echoed command, which RunSessionTable adds.
  std::vector<std::string> Printed;
  bool O2 = true;  // also at -O2 (where the locals are optimized out)
};

// Runs the rows once for each build in a fresh efihost. Exit is the same for both, so a row left
// out at -O2 must not change how the session ends.
void RunSessionTable(const std::string &Bug, const std::vector<SessionRow> &Rows, int Exit) {
  for (const Build &B : kBuilds) {
    bool O0 = std::string(B.Name) == "-O0";
    std::string Input;
    std::vector<std::string> Expected;
    for (const SessionRow &Row : Rows) {
      // A skipped row drops out of the input as well as the expectations, so the two stay in step.
      if (!O0 && !Row.O2) continue;
      Input += std::string(Row.Command) + "\n";
      // The echo comes before the row's own fragments and ties them to their command: a fragment
      // found only in a later command's output puts the search past the next echo, which is then
      // missing. Rows that repeat the same command are tied less tightly.
      Expected.push_back("(ebc) " + std::string(Row.Command) + "\n");
      Expected.insert(Expected.end(), Row.Printed.begin(), Row.Printed.end());
    }
    CommandRun R = Efihost("--ebc-debug", B.Image, Bug, Input);
    std::string Where = std::string(B.Name) + "\n" + R.Out + "\n---\n" + R.Err;
    EXPECT_EQ(R.ExitCode, Exit) << Where;
    std::string Missing;
    EXPECT_NE(FindInOrder(R.Out, Expected, Missing), std::string::npos) << "missing, in order: " << Missing << "\n"
                                                                        << Where;
  }
}

TEST(EbcFaultTest, BreakpointsHaveNumbersToDeleteDisableAndEnableThem) {
  RunSessionTable("table",
                  {{"break BugDriver.c:23", {"breakpoint 1 at ", " FillTable+0x", " at BugDriver.c:23\n"}},
                   {"tbreak BugDriver.c:26", {"temporary breakpoint 2 at ", " at BugDriver.c:26\n"}},
                   {"b FillTable", {"breakpoint 3 at ", " FillTable at BugDriver.c:19\n"}},
                   {"info breakpoints",
                    {"1  ", "  y  FillTable+0x", " at BugDriver.c:23\n2  ", "  y  (temporary) FillTable+0x", "3  ",
                     "  y  FillTable at BugDriver.c:19\nentries through thunks: run on\n"}},
                   {"disable 1", {"disabled breakpoint 1 at "}},
                   {"c", {"stopped: breakpoint\n=> ", "  FillTable ", "at BugDriver.c:19\n"}},
                   {"c", {"stopped: breakpoint\ntemporary breakpoint 2 reached and deleted\n", "at BugDriver.c:26\n"}},
                   {"i b", {"1  ", "  n  FillTable+0x", "3  ", "  y  FillTable at"}},
                   {"enable 1", {"enabled breakpoint 1 at "}},
                   {"delete 3", {"deleted breakpoint 3 at ", " FillTable at BugDriver.c:19\n"}},
                   {"delete 7", {"no breakpoint number 7\n"}},
                   {"delete", {"deleted all breakpoints\n"}},
                   {"info breakpoints", {"no breakpoints\n"}},
                   {"until 27", {"stopped: step\n=> ", "at BugDriver.c:27\n27\t  FreePool(Table);\n"}},
                   {"advance 28", {"stopped: memory error: overrun of pool block"}},
                   {"c", {"the fault cannot be resumed: efihost ends\n"}}},
                  7);
}

// At -O2 the loop's index lives in a register and the count in its incoming slot: both
// print their values in the loop, each pass its own, and so do the locals. In the caller's
// frame, stopped at a return address, a register says nothing of it.
TEST(EbcFaultTest, VariablesHeldInRegistersPrintInTheLoopThatHoldsThem) {
  // Each c goes round the loop once, so Index reads 0, 1 and 2 at the same breakpoint, and in the
  // second pass Index * 3 + Count is 1*3 + 4 = 7. The breakpoint is deleted before the last run,
  // which would otherwise stop in the next pass instead of in FreePool. Count is still readable
  // one frame up because it lives in a stack slot.
  RunSessionTable("table",
                  {{"break BugDriver.c:23", {"breakpoint 1 at "}},
                   {"c", {"stopped: breakpoint\n", "at BugDriver.c:23\n"}},
                   {"p Index", {" = 0\n"}},
                   {"c", {"stopped: breakpoint\n", "at BugDriver.c:23\n"}},
                   {"print Index", {" = 1\n"}},
                   {"p Index * 3 + Count", {" = 7\n"}},
                   {"info locals", {"Index = 1\n"}},
                   {"info args", {"Count = 4\n"}},
                   {"c", {"stopped: breakpoint\n", "at BugDriver.c:23\n"}},
                   {"p Index", {" = 2\n"}},
                   {"delete", {"deleted all breakpoints\n"}},
                   {"c", {"stopped: memory error: overrun of pool block", "FreePool () at Memory.c:15\n"}},
                   {"up", {"#1  ", "  FillTable+0x", " at BugDriver.c:27\n"}},
                   {"p Count", {" = 4\n"}},
                   {"c", {"the fault cannot be resumed: efihost ends\n"}}},
                  7);
}

TEST(EbcFaultTest, FrameUpAndDownSelectTheFrameThatPrintAndInfoWorkIn) {
  // No breakpoint is set, so the first c runs to the overrun found in FreePool, and frame 1 is its
  // caller FillTable. Rows that read locals of that frame are marked false and run at -O0 only.
  // The expressions check C precedence: 1 << 4 | 3 ^ 1 is 16 | 2 = 18, and in 7 / 2 % 3 == 0 && -8
  // >> 1 == -4 both sides hold, giving 1. The image name in "info symbol" is cut to 11 characters
  // because the same row serves both builds.
  RunSessionTable(
      "table",
      {{"c", {"stopped: memory error: overrun of pool block", "FreePool () at Memory.c:15\n"}},
       {"down", {"bottom (innermost) frame selected; you cannot go down\n"}},
       {"up", {"#1  ", "  FillTable+0x", " at BugDriver.c:27\n27\t  FreePool(Table);\n"}},
       {"info locals", {"Table = (ENTRY *) 0x", "Sum = 18\n"}, false},
       {"print Count", {" = 4\n"}, false},
       {"p Table[1].Value * 2 + 1", {" = 7\n"}, false},
       {"p *(ENTRY *)Table", {"{Key = 0, Value = 0}\n"}, false},
       {"p &Table[2] - &Table[0]", {" = 2\n"}, false},
       {"info frame", {"stack level 1, frame at ", " in FillTable+0x", "(BugDriver.c:27)", "caller of frame #0\n"}},
       {"list", {"22\t  for (UINTN Index = 0; Index <= Count; Index++) {\n", "27\t", "31\t"}},
       {"frame 2", {"no frame 2: the EBC frames are #0 to #1\n"}},
       {"f 0", {"#0  ", "  FreePool+0x", " at Memory.c:15\n15\t"}},
       {"info line", {"line 15 of \"Memory.c\" starts at address ", " <FreePool+0x", "> and ends at "}},
       {"info source", {"current source file is Memory.c\nlocated in ", "source language is c\n"}},
       {"info symbol $ip", {"FreePool+0x", " in " + FileName(BUG_DRIVER_O0_IMAGE).substr(0, 11)}},
       {"info registers", {"R0=", "Flags=", "  Ip=", " FreePool+0x"}},
       {"p 1 << 4 | 3 ^ 1", {" = 18\n"}},
       {"p 7 / 2 % 3 == 0 && -8 >> 1 == -4", {" = 1\n"}},
       {"p/x (UINT8)0x1FF", {" = 0xff\n"}},
       {"p (UINT32)-1", {" = 4294967295\n"}},
       {"p sizeof(ENTRY) + sizeof(struct BUG_PROTOCOL)", {" = 96\n"}},
       {"p/t 10", {" = 1010\n"}},
       {"p/c 65", {" = 65 'A'\n"}},
       {"p $r0 == R0", {" = 1\n"}},
       {"p 1 / 0", {"division by zero\n"}},
       {"p/z 1", {"print: the format is one of x d u o t c\n"}},
       {"c", {"the fault cannot be resumed: efihost ends\n"}}},
      7);
}

// A memory error found by a call of EBC code stops the debugger at that call.
TEST(EbcFaultTest, TheDebuggerStopsAtTheCallThatFoundAMemoryError) {
  // The stop is in FreePool, the call that checks the block, not in the loop that wrote past it;
  // the backtrace leads from there to FillTable.
  CommandRun R = Efihost("--ebc-debug", BUG_DRIVER_O2_IMAGE, "table", "c\nbt\nc\n");
  EXPECT_EQ(R.ExitCode, 7) << R.Out << R.Err;
  std::string Missing;
  EXPECT_NE(FindInOrder(R.Out,
                        {"stopped: memory error: overrun of pool block 0x", "=> ", "  FreePool+0x", "(ebc) bt\n#0  ",
                         "  FreePool+0x", "#1  ", "  FillTable+0x", "the fault cannot be resumed: efihost ends\n"},
                        Missing),
            std::string::npos)
      << "missing, in order: " << Missing << "\n"
      << R.Out;
}

// An overrun of pages stops the debugger at the instruction that reached the guard page.
TEST(EbcFaultTest, TheDebuggerStopsAtTheAccessThatOverranPages) {
  // Unlike a pool overrun, this one is caught at the write itself, so frame 0 is PageOverrun and
  // no library function is above it.
  CommandRun R = Efihost("--ebc-debug", BUG_DRIVER_O2_IMAGE, "page-overrun", "c\nbt\nc\n");
  EXPECT_EQ(R.ExitCode, 7) << R.Out << R.Err;
  std::string Missing;
  EXPECT_NE(FindInOrder(R.Out,
                        {"stopped: memory error: overrun of 2 pages at 0x",
                         " (EfiBootServicesData): an access at "
                         "+0x2000, in the guard page after them\n=> ",
                         "  PageOverrun+0x", "(ebc) bt\n#0  ", "  PageOverrun+0x",
                         "the fault cannot be resumed: efihost ends\n"},
                        Missing),
            std::string::npos)
      << "missing, in order: " << Missing << "\n"
      << R.Out;
}

// catch entry stops at each entry through a thunk; step goes on inside it.
TEST(EbcFaultTest, CatchEntryStopsAtEveryThunkEntry) {
  // The catch is a mode and not a numbered breakpoint, so the list says "no breakpoints" and
  // reports the mode on a line of its own.
  CommandRun R = Efihost("--ebc-debug", BUG_DRIVER_O2_IMAGE, "good", "catch entry\nc\ninfo breakpoints\nsi\nc\n");
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  for (const char *Part :
       {"stopping at every entry through a thunk\n", "stopped: entry from native code through a thunk into Divide\n",
        "no breakpoints\nentries through thunks: stop (catch entry)\n", "stopped: step\n",
        "bug caller: 0x0000000000000007"}) {
    // Each part is looked for in the whole output, so this checks that they appear but not their
    // order.
    EXPECT_NE(R.Out.find(Part), std::string::npos) << Part << "\n" << R.Out;
  }
}

// The trace covers the protocol member that native code calls after the driver's entry
// point has returned, and stays whole when the fault ends the run.
TEST(EbcFaultTest, TheTraceCoversThunkEntriesAndIsCompleteAfterAFault) {
  // Both runs write to this path, so the file is read right after each run.
  const std::string Trace = ScratchDir() + "/fault-trace.txt";
  for (const char *Bug : {"good", "null"}) {
    CommandRun R = Efihost("--trace-ebc=" + Trace, BUG_DRIVER_O2_IMAGE, Bug);
    std::string Text = ReadText(Trace);
    EXPECT_EQ(R.ExitCode, std::string(Bug) == "good" ? 0 : 4) << R.Err;
    ASSERT_FALSE(Text.empty()) << Bug;
    // The last line must be whole even when the run ended in a fault. back() needs a non-empty
    // string, which the assertion above makes sure of.
    EXPECT_EQ(Text.back(), '\n') << Bug;
    EXPECT_NE(Text.find("  EfiMain"), std::string::npos) << Bug;
    // The blank after the name matches the member's first instruction, as later ones read
    // "Divide+0x" and so on. It shows that the trace starts at the entry itself.
    EXPECT_NE(Text.find(std::string("  ") + (std::string(Bug) == "good" ? "Divide " : "ReadThrough ")),
              std::string::npos)
        << Bug << "\n"
        << Text.substr(Text.size() > 2000 ? Text.size() - 2000 : 0);
  }
}

// A map is used only for the image it was written with.
TEST(EbcFaultTest, AMapOfAnotherImageIsRefused) {
  // The map has the image's name with another extension, the same rule by which efihost finds it.
  std::string MapO0 = std::filesystem::path(BUG_DRIVER_O0_IMAGE).replace_extension(".map").string();
  // Naming the image before the "=" ties the -O0 map to the -O2 driver on purpose, so a mismatch
  // is refused as a bad option with exit code 2.
  std::string Named = FileName(BUG_DRIVER_O2_IMAGE) + "=" + MapO0;
  CommandRun Refused = Efihost("--ebc-symbols " + Named, BUG_DRIVER_O2_IMAGE, "good");
  EXPECT_EQ(Refused.ExitCode, 2) << Refused.Err;
  EXPECT_NE(Refused.Err.find("efihost: " + MapO0 + ": the symbols map of another image ("), std::string::npos)
      << Refused.Err;
  EXPECT_NE(Refused.Err.find("), not of " + std::string(BUG_DRIVER_O2_IMAGE) + " ("), std::string::npos) << Refused.Err;
  EXPECT_EQ(Refused.Out.find("bug caller"), std::string::npos) << "nothing ran";

  // Beside the image, a stale map is set aside with a warning and the run goes on.
  std::string Copy = ScratchDir() + "/stale.efi";
  // The copy gives image and map a common base name in the scratch directory, where the -O0 map
  // can lie beside the -O2 code without touching the built files.
  WriteBytes(Copy, ReadBytes(BUG_DRIVER_O2_IMAGE));
  WriteBytes(ScratchDir() + "/stale.map", ReadBytes(MapO0));
  CommandRun Stale = Efihost("", Copy, "divide");
  // The "divide" bug makes the run print a fault report, the place where names from a wrong map
  // would show up.
  EXPECT_EQ(Stale.ExitCode, 4) << Stale.Err;
  EXPECT_NE(Stale.Err.find("efihost: warning: " + ScratchDir() + "/stale.map: the symbols map of another image"),
            std::string::npos)
      << Stale.Err;
  EXPECT_NE(Stale.Err.find("EXCEPT_EBC_DIVIDE_ERROR in stale.efi at RVA 0x"), std::string::npos) << Stale.Err;
  // The report falls back to the image name and RVA. A name here would come from the other build,
  // whose functions lie at other addresses.
  EXPECT_EQ(Stale.Err.find("(Divide+"), std::string::npos) << "no names from the stale map\n" << Stale.Err;
}

}  // namespace
