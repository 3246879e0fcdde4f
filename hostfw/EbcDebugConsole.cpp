/*
 * Runs the command prompt of the EBC debugger at each stop and decides when a step is over. Stop
 * prints the place and hands input lines to Run until a command resumes the program. A resuming
 * step command leaves its plan in Kind, Over, the address range and the ReturnIp and FinishIp
 * pairs, and StepDone judges a context by that plan. Session supplies instructions, memory, frames
 * and breakpoints, while View supplies source lines and C expressions. Numbered keeps the user's
 * breakpoints beside the set in Session, so PruneBreakpoints must run before the list is relied
 * on. Frame selects whose variables the source commands see, and goes back to 0 at each stop.
 */
#include "hostfw/EbcDebugConsole.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "hostfw/EbcDebugSession.h"
#include "hostfw/EbcImageRegistry.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"

namespace hostfw {
namespace {

constexpr uint64_t kDefaultDumpBytes = 64;
// Bounds two different counts: bytes in the plain x command, units in x/NFU, where 4096 units of 8
// bytes are 32 KiB.
constexpr uint64_t kMostDumpBytes = 4096;
constexpr unsigned kDisassemblyLines = 8;
constexpr uint64_t kSingleStep = 2;  // Flags bit 1
// Keeps the sums and signed casts of frame numbers far from overflow. It also refuses negative
// input, which ParseValue turns into a huge unsigned number.
constexpr uint64_t kMostFrameNumber = 1 << 20;

const char kHelp[] =
    "step | s               run to the next source line, into calls (one instruction\n"
    "                       where the code has no line information)\n"
    "next | n               run to the next source line, calls run whole\n"
    "stepi | si             run one instruction\n"
    "nexti | ni             run one instruction, a CALL with all it calls\n"
    "finish | fin           run until the current function returns\n"
    "until | u [LOCATION]   run to a source line after the current one (not back round a loop),\n"
    "                       or to LOCATION in this frame; stops too when the frame returns\n"
    "advance LOCATION       run to LOCATION in any frame, or until the frame returns\n"
    "frame | f [N]          select frame N of bt (print, info locals, list then work there)\n"
    "up [N] | down [N]      select the frame N (default 1) outwards or inwards\n"
    "list | l [LINE|FILE:LINE|FUNCTION]  ten source lines around it, or the next ten\n"
    "print | p[/FMT] EXPR   a C expression: variables by name, . -> [] * & casts sizeof, the\n"
    "                       binary operators, R0..R7 or $r0..$r7 $ip $flags; FMT x d u o t c\n"
    "set var LVALUE = EXPR  change a variable\n"
    "display EXPR           print EXPR at every stop; undisplay N forgets it\n"
    "info locals | args | display   the selected frame's variables, the displays\n"
    "info frame | line [LOCATION] | symbol ADDR | source | registers   about the selected frame\n"
    "x/NFU EXPR             N units (b h w g) as F (x d u o t c a s i) from EXPR's value\n"
    "continue | c           run until a breakpoint or an exception\n"
    "break | b LOCATION     stop whenever execution reaches it (LOCATION: ADDR, LABEL,\n"
    "                       FILE:LINE or LINE); tbreak | tb: only the first time\n"
    "delete | d [N|LOCATION ...]  forget those breakpoints (numbers as info breakpoints\n"
    "                       shows them), or all\n"
    "disable | enable [N ...]  keep the breakpoints but do not stop there, or again\n"
    "regs | r | info registers | i r   R0 to R7, Flags and Ip\n"
    "x ADDR [N]             N bytes of memory (default 64) in hex and ASCII\n"
    "dis | disas [ADDR]     eight instructions from ADDR (default Ip)\n"
    "set Rn|Flags|Ip VALUE  change a register\n"
    "bt | backtrace         the call frames, through the saved frame pointers\n"
    "info breakpoints | i b the breakpoints by number, and whether thunk entries stop\n"
    "catch entry [off]      stop at every entry into EBC code through a thunk (protocol\n"
    "                       members, notifications, Unload), or no longer\n"
    "ADDR is a number, a register (R0 to R7, Ip), LABEL[+N] from the symbols map of any\n"
    "loaded EBC image (NAME.map beside NAME.efi, or --ebc-symbols), or FILE.efi+N\n"
    "inside an EBC image.\n"
    "quit | q               end efihost at once (exit code 1)\n"
    "An empty line repeats step or next; at the end of the input the program runs on.\n";

// A number, negative ones as their two's complement; one that does not fit 64 bits is
// refused, not saturated.
bool ParseValue(const std::string &Text, uint64_t &Out) {
  bool Negative = !Text.empty() && Text[0] == '-';
  // A minus sign lowers the limit to 2^63, the magnitude of the smallest signed value. For "-5"
  // the digits give 5, and 0 - 5 wraps to 0xFFFFFFFFFFFFFFFB. Out is left alone when the text is
  // refused.
  std::optional<uint64_t> Value =
      hostsupport::ParseUnsignedArgument(Negative ? Text.substr(1) : Text, Negative ? uint64_t{1} << 63 : UINT64_MAX);
  if (!Value) return false;
  Out = Negative ? 0 - *Value : *Value;
  return true;
}

// The register a name stands for in the context, or null.
uint64_t *RegisterNamed(std::string Name, EFI_SYSTEM_CONTEXT_EBC &Context) {
  // Name is a copy, so it can be upper-cased here to make r3 and R3 the same register.
  for (char &C : Name) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  // Relies on R0 to R7 lying one after another in the context as 64-bit fields: "R3" becomes the
  // address of R0 plus 3.
  if (Name.size() == 2 && Name[0] == 'R' && Name[1] >= '0' && Name[1] <= '7') return &Context.R0 + (Name[1] - '0');
  if (Name == "FLAGS") return &Context.Flags;
  if (Name == "IP") return &Context.Ip;
  return nullptr;
}

}  // namespace

void EbcDebugConsole::ShowPlace(const EFI_SYSTEM_CONTEXT_EBC &Context) {
  ebcdis::Instruction I = Session.Disassemble(Context.Ip);
  std::fprintf(Out, "=> %016" PRIX64 "  %-24s %s\n", Context.Ip, Session.Name(Context.Ip).c_str(),
               I.InstructionText().c_str());
  // Without line information the list position is left alone, so a later list goes on in the file
  // shown last.
  std::optional<SourcePlace> P = View.PlaceOf(Context.Ip);
  if (!P) return;
  std::fprintf(Out, "%s (%s) at %s\n", P->Function->Name.c_str(), View.Arguments(Context).c_str(), P->Text().c_str());
  std::optional<std::string> Text = View.SourceLine(P->File, P->Row->Line);
  if (Text) std::fprintf(Out, "%u\t%s\n", P->Row->Line, Text->c_str());
  ListFile = P->File;
  ListNext = P->Row->Line > 5 ? P->Row->Line - 5 : 1;
  for (size_t N = 0; N < Displays.size(); ++N) {
    if (Displays[N].empty()) continue;
    std::string Error;
    std::optional<CValue> V = View.Evaluate(Displays[N], Context, Error);
    std::fprintf(Out, "%zu: %s = %s\n", N + 1, Displays[N].c_str(), V ? View.Format(*V).c_str() : Error.c_str());
  }
}

// Returns true when the step in progress ends at this context. The stack grows downwards, so R0
// tells the frames apart: below StartR0 is a deeper call, above it the frame has returned. A call
// being run whole is settled first, before the rules of the step's kind apply.
bool EbcDebugConsole::StepDone(const EFI_SYSTEM_CONTEXT_EBC &Context) {
  if (ReturnIp != 0) {
    // The address alone is not enough, since a recursive call comes back to the same Ip deeper
    // down. With ReturnR0 at 0x1000, arriving with R0 at 0x0F80 is an inner return and the program
    // runs on.
    if (Context.Ip != ReturnIp || Context.R0 < ReturnR0) return false;
    ReturnIp = 0;
    // For nexti the return is the goal. A line step still has to look at where in the line the
    // return landed.
    if (Kind == StepKind::Instruction) return true;
  }
  switch (Kind) {
    case StepKind::Instruction: return true;
    // Returning pops the frame, so R0 must be strictly above its value at the finish command. This
    // leaves out a recursive call that returns to the same address. A FinishIp of 0 means no
    // caller was found, and then this test does not end the step.
    case StepKind::Finish: return FinishIp != 0 && Context.Ip == FinishIp && Context.R0 > FinishR0;
    case StepKind::Location:
      // The until command accepts its target in this frame or one further out, which the R0 test
      // checks; advance sets AnyFrame and takes the first arrival.
      if (Context.Ip == TargetIp && (AnyFrame || Context.R0 >= StartR0)) return true;
      // Leaving the frame also ends the step, so a target that is not reached does not let the
      // program run past the caller.
      return FinishIp != 0 && Context.Ip == FinishIp && Context.R0 > FinishR0;
    case StepKind::Line:
    case StepKind::Until: break;
  }
  bool Same = Context.R0 == StartR0;
  // Still on the starting line in the starting frame. Both tests are needed, as a recursive call
  // can execute the same addresses with a lower R0.
  if (Same && Context.Ip >= RangeStart && Context.Ip < RangeEnd) {
    if (Over) OverCallAt(Context);
    return false;
  }
  std::optional<SourcePlace> P = View.PlaceOf(Context.Ip);
  if (!P) {
    // Code without lines, entered by a call: run it whole, back to the line.
    uint64_t Return = 0;
    // On entry to a function R0 points at the return address its CALL pushed, so that becomes the
    // place to run to. If it cannot be read or is 0, there is nowhere to run to and the step stops
    // here.
    if (Context.R0 < StartR0 && Session.ReadMemory(Context.R0, &Return, 8) && Return != 0) {
      ReturnIp = Return;
      ReturnR0 = Context.R0;
      return false;
    }
    return true;
  }
  // A deeper frame with line information does not interest a step that runs calls whole. It runs
  // on until R0 is back up, and a CALL met here is itself run to its return.
  if (Context.R0 < StartR0 && Over) {
    OverCallAt(Context);
    return false;
  }
  bool Returned = Context.R0 > StartR0;
  // A jump back in the same frame is the next round of a loop. With RangeEnd at 0x140, a jump to
  // 0x100 runs on, and the step can end once Ip is at 0x140 or beyond. After a return the
  // addresses belong to another function, so the test is dropped.
  if (Kind == StepKind::Until && !Returned && Context.Ip < RangeEnd) return false;
  // Only the first instruction of a row counts as reaching a line.
  if (Context.Ip == P->RowStart) return true;
  // The middle of a line (back from a call): that line is stepped to its end.
  RangeStart = P->RowStart;
  RangeEnd = P->RowEnd;
  // The step now belongs to this frame. After stepping out of a function, it thus finishes the
  // rest of the calling line and stops at the start of the one after it.
  StartR0 = Context.R0;
  if (Over) OverCallAt(Context);
  return false;
}

// Plans to run a call whole when Ip is at a CALL: one of 6 bytes at 0x1000 sets ReturnIp to
// 0x1006. At another instruction nothing changes, ReturnIp included, so callers must have it
// cleared beforehand.
void EbcDebugConsole::OverCallAt(const EFI_SYSTEM_CONTEXT_EBC &Context) {
  ebcdis::Instruction I = Session.Disassemble(Context.Ip);
  if (!I.Valid || I.Kind != ebcdis::Flow::Call) return;
  ReturnIp = Context.Ip + I.Length();
  ReturnR0 = Context.R0;
}

// Sets up a step by source line from the row that holds Ip. Without line information it returns
// false before touching the plan, so that Run can fall back to stepping by instruction.
bool EbcDebugConsole::StartLineStep(const EFI_SYSTEM_CONTEXT_EBC &Context, bool StepOver, bool Until) {
  std::optional<SourcePlace> P = View.PlaceOf(Context.Ip);
  if (!P) return false;
  Kind = Until ? StepKind::Until : StepKind::Line;
  Over = StepOver;
  RangeStart = P->RowStart;
  RangeEnd = P->RowEnd;
  StartR0 = Context.R0;
  ReturnIp = 0;
  // The instruction at hand may itself be the CALL, so it has to be looked at before the program
  // moves.
  if (Over) OverCallAt(Context);
  return true;
}

// Talks to the user until a command resumes the program or the input ends. Commands may change
// Context, since set writes registers straight into it.
void EbcDebugConsole::Stop(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why) {
  std::fprintf(Out, "stopped: %s\n", Why.c_str());
  // A frame chosen at the last stop means nothing for the present stack.
  Frame = 0;
  PruneBreakpoints();
  // One match is enough, because RunBreakpoint keeps a single entry per address. The loop must
  // leave after the erase, which invalidates the iterator.
  for (auto It = Numbered.begin(); It != Numbered.end(); ++It) {
    if (!It->Temporary || !It->Enabled || It->Address != Context.Ip) continue;
    Session.RemoveBreakpoint(It->Address);
    std::fprintf(Out, "temporary breakpoint %u reached and deleted\n", It->Number);
    Numbered.erase(It);
    break;
  }
  ShowPlace(Context);
  bool Echo = isatty(fileno(In)) == 0;  // a script's commands show in the transcript
  for (;;) {
    std::fprintf(Out, "(ebc) ");
    std::fflush(Out);
    char Buffer[1024];
    // At the end of input no one can answer further prompts, so the session is detached rather
    // than left to stop again.
    if (std::fgets(Buffer, sizeof(Buffer), In) == nullptr) {
      std::fprintf(Out, "\nend of input: the debugger detaches and the program runs on\n");
      std::fflush(Out);
      Current = Mode::Continue;
      Session.Detach();
      return;
    }
    std::string Line = Buffer;
    while (!Line.empty() && std::isspace(static_cast<unsigned char>(Line.back()))) Line.pop_back();
    if (Echo) std::fprintf(Out, "%s\n", hostsupport::Printable(Line).c_str());
    // An empty line repeats the last step command. The commands finish, continue and until with a
    // location clear LastResume, so after them it just prompts again.
    if (Line.find_first_not_of(" \t") == std::string::npos) {
      if (LastResume.empty()) continue;
      Line = LastResume;
    }
    if (Run(Line, Context)) return;
  }
}

void EbcDebugConsole::Dump(uint64_t Address, uint64_t Count) {
  for (uint64_t Line = 0; Line < Count; Line += 16) {
    std::string Hex, Ascii;
    // The last row may be short: 20 bytes give rows of 16 and 4. The 48-column field, three per
    // byte, keeps the ASCII part aligned.
    for (uint64_t Index = Line; Index < Count && Index < Line + 16; Index++) {
      uint8_t Byte = 0;
      char Text[4];
      if (Session.ReadMemory(Address + Index, &Byte, 1)) {
        std::snprintf(Text, sizeof(Text), "%02X ", Byte);
        Ascii += std::isprint(Byte) ? static_cast<char>(Byte) : '.';
      } else {
        std::snprintf(Text, sizeof(Text), "?? ");
        Ascii += ' ';
      }
      Hex += Text;
    }
    std::fprintf(Out, "%016" PRIX64 "  %-48s %s\n", Address + Line, Hex.c_str(), Ascii.c_str());
  }
}

// Carries out one command line; true means the program is to resume, false that Stop prompts
// again. Commands that resume come first, then breakpoints, then those that work on single words.
// The source commands come late because they need the rest of the line unsplit, and what nobody
// has taken is reported as unknown.
bool EbcDebugConsole::Run(const std::string &Line, EFI_SYSTEM_CONTEXT_EBC &Context) {
  std::istringstream Words(Line);
  std::string Command;
  std::vector<std::string> Args;
  Words >> Command;
  for (std::string Word; Words >> Word;) Args.push_back(Word);
  // Reads argument Index as an address, or gives Default when it is absent. Register names win
  // over labels of the same spelling. A failure has been reported by the time it returns, so
  // callers need only test the result.
  auto Address = [&](size_t Index, uint64_t Default) -> std::optional<uint64_t> {
    if (Index >= Args.size()) return Default;
    if (uint64_t *Register = RegisterNamed(Args[Index], Context)) return *Register;
    std::optional<uint64_t> Found = Session.Resolve(Args[Index]);
    if (!Found) std::fprintf(Out, "'%s' is no address or label\n", hostsupport::Printable(Args[Index]).c_str());
    return Found;
  };
  if (Command == "step" || Command == "s" || Command == "next" || Command == "n" ||
      ((Command == "until" || Command == "u") && Args.empty())) {
    // Of these commands, step alone goes into calls; next and until run them whole.
    bool Next = Command[0] != 's';
    Current = Mode::Step;
    // Remembered before the fallback to single instructions, so that an empty line tries a line
    // step again once there is line information.
    LastResume = Command;
    if (StartLineStep(Context, Next, Command[0] == 'u')) return true;
    Command = Next ? "nexti" : "stepi";  // no line information: by instruction
  }
  if (Command == "stepi" || Command == "si" || Command == "nexti" || Command == "ni") {
    Current = Mode::Step;
    Kind = StepKind::Instruction;
    ReturnIp = 0;
    // Only at a CALL does this set ReturnIp. Anywhere else nexti behaves like stepi, and StepDone
    // ends it at the first context it sees.
    if (Command[0] == 'n') OverCallAt(Context);
    if (LastResume.empty() || (LastResume[0] != 's' && LastResume[0] != 'n' && LastResume[0] != 'u'))
      LastResume = Command;
    return true;
  }
  if (Command == "finish" || Command == "fin") {
    std::vector<EbcFrame> Frames = Session.Backtrace(Context);
    Current = Mode::Step;
    Kind = StepKind::Finish;
    ReturnIp = 0;
    // The caller's Ip in the backtrace is the address the current function returns to. It is 0 if
    // no outer EBC frame is known, and then the program runs until something else stops it.
    FinishIp = Frames.size() > 1 ? Frames[1].Ip : 0;
    FinishR0 = Context.R0;
    std::fprintf(Out, "run till exit from #0  %s\n", Session.Name(Context.Ip).c_str());
    LastResume.clear();
    return true;
  }
  if (Command == "continue" || Command == "c") {
    Current = Mode::Continue;
    LastResume.clear();
    return true;
  }
  if (Command == "quit" || Command == "q") {
    std::fprintf(Out, "quit\n");
    std::fflush(nullptr);
    std::exit(1);
  }
  // True means the command was one of the breakpoint commands, even if it failed and printed why.
  if (RunBreakpoint(Command, Args, Context)) return false;
  // Rewritten as regs so that one branch below prints the registers for both spellings.
  if ((Command == "info" || Command == "i") && Args.size() == 1 &&
      (Args[0] == "registers" || Args[0] == "reg" || Args[0] == "r")) {
    Command = "regs";
    Args.clear();
  }
  if ((Command == "until" || Command == "u" || Command == "advance") && !Args.empty()) {
    // Takes the location from the raw line after the command word, so a location containing spaces
    // arrives whole. The bare until was dealt with above.
    std::optional<uint64_t> At = Location(Line.substr(Line.find(Command) + Command.size()), Context);
    if (!At) return false;
    std::vector<EbcFrame> Outer = Session.Backtrace(Context);
    std::optional<SourcePlace> P = View.PlaceOf(Context.Ip);
    Current = Mode::Step;
    Kind = StepKind::Location;
    TargetIp = *At;
    // For until, StartR0 must be the level R0 has in the body of the function. At the first
    // instruction the frame is not yet reserved, so with R0 at 0x2000 and a frame of 0x40 bytes it
    // becomes 0x1FC0; otherwise the target would look like a deeper call.
    AnyFrame = Command == "advance";
    // This frame's R0 once its prologue has run: deeper frames lie below it.
    StartR0 = P && Context.Ip == P->Image->Base + P->Function->Start
                  ? Context.R0 - static_cast<uint64_t>(P->Function->Frame)
                  : Context.R0;
    ReturnIp = 0;
    FinishIp = Outer.size() > 1 ? Outer[1].Ip : 0;
    // The unadjusted R0 serves here, since a return lifts R0 above it even from the function's
    // first instruction.
    FinishR0 = Context.R0;
    LastResume.clear();
    return true;
  }
  if (Command == "advance") return std::fprintf(Out, "advance: expected a location\n"), false;
  if ((Command == "frame" || Command == "f" || Command == "up" || Command == "down") && Args.size() <= 1) {
    // Without a number, frame shows the selected one again, while up and down move by one.
    uint64_t N = Command[0] == 'f' ? Frame : 1;
    if (!Args.empty() && (!ParseValue(Args[0], N) || N > kMostFrameNumber)) {
      std::fprintf(Out, "%s: expected a frame number\n", Command.c_str());
      return false;
    }
    // Signed, so that going down too far shows as a negative index: down 3 from frame 1 gives -2,
    // which SelectFrame reports.
    long long Index = Command == "up"     ? static_cast<long long>(Frame + N)
                      : Command == "down" ? static_cast<long long>(Frame) - static_cast<long long>(N)
                                          : static_cast<long long>(N);
    SelectFrame(Context, Index);
    return false;
  }
  if ((Command == "regs" || Command == "r") && Args.empty()) {
    const uint64_t *R = &Context.R0;
    for (unsigned Reg = 0; Reg < 8; Reg++) {
      std::fprintf(Out, "R%u=%016" PRIX64 "%s", Reg, R[Reg], Reg % 4 == 3 ? "\n" : "  ");
    }
    // The single-step bit is the debugger's own, not the program's.
    std::fprintf(Out, "Flags=%016" PRIX64 "  Ip=%016" PRIX64 " %s\n", Context.Flags & ~kSingleStep, Context.Ip,
                 Session.Name(Context.Ip).c_str());
    return false;
  }
  if (Command == "x" && (Args.size() == 1 || Args.size() == 2)) {
    std::optional<uint64_t> At = Address(0, 0);
    uint64_t Count = kDefaultDumpBytes;
    if (Args.size() == 2 && (!ParseValue(Args[1], Count) || Count == 0 || Count > kMostDumpBytes)) {
      std::fprintf(Out, "x: N is a count of bytes from 1 to %" PRIu64 "\n", kMostDumpBytes);
      return false;
    }
    if (At) Dump(*At, Count);
    return false;
  }
  if ((Command == "dis" || Command == "disas" || Command == "disassemble") && Args.size() <= 1) {
    std::optional<uint64_t> At = Address(0, Context.Ip);
    // The loop does not run if the address was not understood, a case Address has already
    // reported.
    for (unsigned Count = 0; At && Count < kDisassemblyLines; Count++) {
      ebcdis::Instruction I = Session.Disassemble(*At);
      // A length of 0 means the bytes could not be read. Going on would print the same address
      // again.
      if (I.Length() == 0) {
        std::fprintf(Out, "   %016" PRIX64 "  cannot be read\n", *At);
        break;
      }
      std::fprintf(Out, "%s %016" PRIX64 "  %-24s %s\n", *At == Context.Ip ? "=>" : "  ", *At,
                   Session.Name(*At).c_str(), I.InstructionText().c_str());
      *At += I.Length();
    }
    return false;
  }
  if (Command == "set" && Args.size() == 2) {
    uint64_t *Register = RegisterNamed(Args[0], Context);
    uint64_t Value = 0;
    if (Register == nullptr || !ParseValue(Args[1], Value)) {
      std::fprintf(Out, "set: expected R0 to R7, Flags or Ip, then a number\n");
      return false;
    }
    *Register = Value;
    return false;
  }
  if ((Command == "info" || Command == "i") && Args.size() == 1 && (Args[0] == "breakpoints" || Args[0] == "b")) {
    PruneBreakpoints();
    if (Numbered.empty()) std::fprintf(Out, "no breakpoints\n");
    for (const Breakpoint &B : Numbered) {
      std::string Source = ImageRegistry().SourceLine(B.Address);
      std::fprintf(Out, "%u  %016" PRIX64 "  %s  %s%s%s\n", B.Number, B.Address, B.Enabled ? "y" : "n",
                   B.Temporary ? "(temporary) " : "", Session.Name(B.Address).c_str(),
                   Source.empty() ? "" : (" at " + Source).c_str());
    }
    std::fprintf(Out, "entries through thunks: %s\n", Session.CatchingThunkEntries() ? "stop (catch entry)" : "run on");
    return false;
  }
  if (Command == "catch" && !Args.empty() && Args[0] == "entry" && Args.size() <= 2) {
    bool On = Args.size() == 1;
    if (!On && Args[1] != "off") {
      std::fprintf(Out, "catch: expected 'catch entry' or 'catch entry off'\n");
      return false;
    }
    Session.CatchThunkEntries(On);
    std::fprintf(Out, On ? "stopping at every entry through a thunk\n" : "entries through thunks run on\n");
    return false;
  }
  if ((Command == "bt" || Command == "backtrace" || Command == "where") && Args.empty()) {
    std::vector<EbcFrame> All = Session.Backtrace(Context);
    for (size_t Index = 0; Index < All.size(); Index++) std::fprintf(Out, "%s\n", FrameLine(All, Index).c_str());
    // The native caller is numbered after the EBC frames: with three of them, #0 to #2, it is #3.
    // It is for display only, as SelectFrame accepts EBC frames alone.
    if (std::optional<uint64_t> Native = Session.NativeCaller(Context)) {
      const RegisteredImage *I = ImageRegistry().At(*Native);
      std::fprintf(Out, "#%zu  %016" PRIX64 "  %s+0x%" PRIX64 " (native code, through a thunk)\n", All.size(), *Native,
                   I->Name.c_str(), *Native - I->Base);
    }
    return false;
  }
  // Cuts off the command word but keeps the spacing of the rest: "print  a + b" leaves "a + b".
  // Stop has trimmed the end of the line, so a blank after the command is followed by text.
  size_t Space = Line.find_first_not_of(" \t");
  Space = Line.find_first_of(" \t", Space);
  std::string Rest = Space == std::string::npos ? "" : Line.substr(Line.find_first_not_of(" \t", Space));
  // RunInfo refuses topics it does not know, and info locals, args and display then reach
  // RunSource.
  if ((Command == "info" || Command == "i") && RunInfo(Rest, Context)) return false;
  if (RunSource(Command, Rest, Context)) return false;
  if (Command == "help" || Command == "h" || Command == "?") {
    std::fputs(kHelp, Out);
    return false;
  }
  std::fprintf(Out, "unknown command or arguments: '%s' (help lists the commands)\n",
               hostsupport::Printable(Line).c_str());
  return false;
}

}  // namespace hostfw

namespace hostfw {

// Prints up to ten lines, fewer at the end of the file, and leaves ListNext after the last one
// shown, so a bare list goes on from there. From 95 in a file of 98 lines it shows four and leaves
// 99.
void EbcDebugConsole::List(const std::string &File, unsigned From) {
  unsigned Shown = 0;
  for (unsigned N = From; N < From + 10; ++N) {
    std::optional<std::string> Text = View.SourceLine(File, N);
    if (!Text) break;
    std::fprintf(Out, "%u\t%s\n", N, Text->c_str());
    ++Shown;
  }
  if (Shown == 0) std::fprintf(Out, "no source lines there\n");
  ListFile = File;
  ListNext = From + Shown;
}

// Carries out x/NFU: a count, then format and unit letters in either order, the last of each kind
// winning. The value of Expression is the address to start from. Formats i and s advance by what
// they read and ignore the unit.
void EbcDebugConsole::Examine(const std::string &Format, const std::string &Expression,
                              const EFI_SYSTEM_CONTEXT_EBC &Context) {
  uint64_t Count = 1;
  char Letter = 'x', Unit = 'w';
  size_t At = 0;
  // The conversion stops at the first letter. A count too large for 64 bits saturates, and the
  // limit below then refuses it.
  if (At < Format.size() && std::isdigit(static_cast<unsigned char>(Format[At])))
    Count = std::strtoull(Format.c_str(), nullptr, 10);
  while (At < Format.size() && std::isdigit(static_cast<unsigned char>(Format[At]))) ++At;
  for (; At < Format.size(); ++At) {
    char C = Format[At];
    if (std::strchr("bhwg", C))
      Unit = C;
    else if (std::strchr("xduotcasi", C))
      Letter = C;
    else
      return (void)std::fprintf(Out, "x: unknown format letter '%c' (formats x d u o t c a s i, units b h w g)\n", C);
  }
  std::string Error;
  std::optional<CValue> V = View.Evaluate(Expression, Context, Error);
  std::optional<uint64_t> Address = V ? View.Number(*V) : std::nullopt;
  // Error is empty when the expression was understood but its value could not be turned into a
  // number, hence the general message.
  if (!Address) return (void)std::fprintf(Out, "%s\n", Error.empty() ? "cannot read the address" : Error.c_str());
  if (Count == 0 || Count > kMostDumpBytes)
    return (void)std::fprintf(Out, "x: N is a count from 1 to %" PRIu64 "\n", kMostDumpBytes);
  if (Letter == 'i') {
    for (uint64_t K = 0; K < Count; ++K) {
      ebcdis::Instruction I = Session.Disassemble(*Address);
      // A length of 0 would keep the address in place, so the listing ends there.
      if (I.Length() == 0) break;
      std::fprintf(Out, "   %016" PRIX64 "  %-24s %s\n", *Address, Session.Name(*Address).c_str(),
                   I.InstructionText().c_str());
      *Address += I.Length();
    }
    return;
  }
  if (Letter == 's') {
    for (uint64_t K = 0; K < Count; ++K) {
      std::string S;
      uint64_t From = *Address;
      // The address moves past the terminating zero as well, so the next string starts right after
      // it. A string cut at 200 characters is continued by the next round, because the size is
      // tested before another byte is read.
      for (char C = 1; S.size() < 200 && Session.ReadMemory((*Address)++, &C, 1) && C != 0;) S += C;
      std::fprintf(Out, "%016" PRIX64 ":\t\"%s\"\n", From, hostsupport::Printable(S).c_str());
    }
    return;
  }
  unsigned Size = Unit == 'b' ? 1 : Unit == 'h' ? 2 : Unit == 'w' ? 4 : 8;
  // Fits the row to the width of the values: two of 8 bytes, four of 4, eight of the smaller ones.
  unsigned PerLine = Size == 8 ? 2 : Size == 4 ? 4 : 8;
  for (uint64_t K = 0; K < Count; ++K) {
    if (K % PerLine == 0) std::fprintf(Out, "%s%016" PRIX64 ":", K ? "\n" : "", *Address + K * Size);
    // Must start at zero, since a read of fewer than 8 bytes fills only the low part.
    uint64_t Bits = 0;
    if (!Session.ReadMemory(*Address + K * Size, &Bits, Size)) {
      std::fprintf(Out, "\tcannot access memory at 0x%" PRIX64 "\n", *Address + K * Size);
      return;
    }
    // Moves the unit's top bit to bit 63 and shifts back to copy the sign: the byte 0xFE becomes
    // -2.
    int64_t Signed =
        Size == 8 ? static_cast<int64_t>(Bits) : static_cast<int64_t>(Bits << (64 - 8 * Size)) >> (64 - 8 * Size);
    char Text[96];
    switch (Letter) {
      case 'd': std::snprintf(Text, sizeof Text, "%" PRId64, Signed); break;
      case 'u': std::snprintf(Text, sizeof Text, "%" PRIu64, Bits); break;
      case 'o': std::snprintf(Text, sizeof Text, "0%" PRIo64, Bits); break;
      case 'c':
        std::snprintf(Text, sizeof Text, "%" PRId64 " '%c'", Signed,
                      std::isprint(static_cast<int>(Bits & 0xFF)) ? static_cast<char>(Bits) : '.');
        break;
      case 't': {
        std::string B;
        // Highest bit first. The longest result, 64 digits, fits in Text.
        for (int Bit = 8 * Size - 1; Bit >= 0; --Bit) B += (Bits >> Bit) & 1 ? '1' : '0';
        std::snprintf(Text, sizeof Text, "%s", B.c_str());
        break;
      }
      case 'a': {
        std::string Name = Session.Name(Bits);
        std::snprintf(Text, sizeof Text, "0x%" PRIx64 "%s", Bits, Name.empty() ? "" : (" <" + Name + ">").c_str());
        break;
      }
      // Pads to two digits per byte, so the halfword 0x1F prints as 0x001f.
      default: std::snprintf(Text, sizeof Text, "0x%0*" PRIx64, static_cast<int>(2 * Size), Bits); break;
    }
    std::fprintf(Out, "\t%s", Text);
  }
  std::fprintf(Out, "\n");
}

// Handles the commands that need source information or expressions. True means the command was
// recognised, including when it ended in an error message; false lets Run go on looking.
bool EbcDebugConsole::RunSource(const std::string &Command, const std::string &Rest, EFI_SYSTEM_CONTEXT_EBC &Context) {
  // Expressions and variables are those of the selected frame.
  const EFI_SYSTEM_CONTEXT_EBC Here = Selected(Context);
  if (Command == "list" || Command == "l") {
    if (Rest.empty()) {
      if (ListFile.empty()) return std::fprintf(Out, "no source file: no debug information here\n"), true;
      List(ListFile, ListNext);
      return true;
    }
    // The last colon separates the line, so a path may contain colons itself. Without one, the
    // number refers to the file shown last.
    size_t Colon = Rest.rfind(':');
    std::string File = Colon == std::string::npos ? ListFile : Rest.substr(0, Colon);
    std::string Number = Colon == std::string::npos ? Rest : Rest.substr(Colon + 1);
    // At most six digits, which keeps the conversion below within an unsigned int.
    if (!Number.empty() && Number.find_first_not_of("0123456789") == std::string::npos && Number.size() < 7) {
      std::string Found;
      std::optional<uint64_t> At = View.LineAddress(File, 1, Found);
      std::optional<SourcePlace> P = At ? View.PlaceOf(*At) : std::nullopt;
      unsigned Line = static_cast<unsigned>(std::stoul(Number));
      if (P)
        List(P->File, Line > 5 ? Line - 5 : 1);
      else if (!File.empty() && File == ListFile)
        List(File, Line > 5 ? Line - 5 : 1);
      else
        std::fprintf(Out, "no source file named %s\n", hostsupport::Printable(File).c_str());
      return true;
    }
    // Not a line number, so it is taken as a function or another address that Session can resolve.
    std::optional<uint64_t> At = Session.Resolve(Rest);
    std::optional<SourcePlace> P = At ? View.PlaceOf(*At) : std::nullopt;
    if (!P) return std::fprintf(Out, "no line information for '%s'\n", hostsupport::Printable(Rest).c_str()), true;
    List(P->File, P->Row->Line > 5 ? P->Row->Line - 5 : 1);
    return true;
  }
  if (Command == "print" || Command == "p" || Command.rfind("p/", 0) == 0 || Command.rfind("print/", 0) == 0) {
    size_t Slash = Command.find('/');
    // For "p/x" this is x. For a bare "p/" it yields the slash itself, and the length test below
    // refuses the command.
    char Radix = Slash == std::string::npos ? 0 : Command[Slash + 1 < Command.size() ? Slash + 1 : Slash];
    if (Slash != std::string::npos && (Command.size() != Slash + 2 || !std::strchr("xduotc", Radix)))
      return std::fprintf(Out, "print: the format is one of x d u o t c\n"), true;
    std::string Error;
    std::optional<CValue> V = View.Evaluate(Rest, Here, Error);
    if (!V) return std::fprintf(Out, "%s\n", Error.c_str()), true;
    // The number goes up only for values that could be printed.
    std::fprintf(Out, "$%u = %s\n", ++ValueNumber, View.Format(*V, Radix).c_str());
    return true;
  }
  if (Command == "display" && !Rest.empty()) {
    // Kept as text and evaluated afresh by ShowPlace. It is stored even if it fails now, as its
    // variables may exist at a later stop.
    Displays.push_back(Rest);
    std::string Error;
    std::optional<CValue> V = View.Evaluate(Rest, Here, Error);
    std::fprintf(Out, "%zu: %s = %s\n", Displays.size(), Rest.c_str(), V ? View.Format(*V).c_str() : Error.c_str());
    return true;
  }
  if (Command == "undisplay") {
    uint64_t N = 0;
    if (!ParseValue(Rest, N) || N == 0 || N > Displays.size())
      return std::fprintf(Out, "undisplay: no display %s\n", hostsupport::Printable(Rest).c_str()), true;
    // Emptied, not erased, so that the other displays keep their numbers: after undisplay 2,
    // display 3 is still 3.
    Displays[N - 1].clear();
    return true;
  }
  if ((Command == "info" || Command == "i") && (Rest == "locals" || Rest == "args" || Rest == "display")) {
    if (Rest == "display") {
      for (size_t N = 0; N < Displays.size(); ++N)
        if (!Displays[N].empty()) std::fprintf(Out, "%zu: %s\n", N + 1, Displays[N].c_str());
      return true;
    }
    std::vector<std::string> Lines = View.Variables(Here, Rest == "args");
    if (Lines.empty()) std::fprintf(Out, Rest == "args" ? "no arguments\n" : "no locals\n");
    for (const std::string &Line : Lines) std::fprintf(Out, "%s\n", Line.c_str());
    return true;
  }
  if (Command == "set" && Rest.rfind("var ", 0) == 0) {
    // The first equals sign splits the text. In "var n = 5" it is at index 6, so the target is the
    // two characters from index 4, "n ".
    size_t Equals = Rest.find('=');
    if (Equals == std::string::npos) return std::fprintf(Out, "set var: expected LVALUE = EXPR\n"), true;
    std::string Error;
    std::optional<CValue> Target = View.Evaluate(Rest.substr(4, Equals - 4), Here, Error);
    // The value is evaluated only once the target was understood, so Error keeps the first
    // failure.
    std::optional<CValue> Value = Target ? View.Evaluate(Rest.substr(Equals + 1), Here, Error) : std::nullopt;
    std::optional<uint64_t> Bits = Value ? View.Number(*Value) : std::nullopt;
    if (!Bits) return std::fprintf(Out, "%s\n", Error.empty() ? "cannot read the value" : Error.c_str()), true;
    if (!View.Assign(*Target, *Bits)) std::fprintf(Out, "set var: not a variable in memory of up to 8 bytes\n");
    return true;
  }
  if (Command.rfind("x/", 0) == 0 && !Rest.empty()) {
    Examine(Command.substr(2), Rest, Here);
    return true;
  }
  return false;
}

}  // namespace hostfw

namespace hostfw {

// Gives the context in which expressions of the selected frame are evaluated. For an outer frame
// it is a copy with Ip and R0 replaced; the other registers keep their present values. A Frame
// outside the last backtrace falls back to the stopped context.
EFI_SYSTEM_CONTEXT_EBC EbcDebugConsole::Selected(const EFI_SYSTEM_CONTEXT_EBC &Context) const {
  if (Frame == 0 || Frame >= Frames.size()) return Context;
  EFI_SYSTEM_CONTEXT_EBC Here = Context;
  // The caller's R0 at its CALL is its frame base: argument slots are part of the frame.
  Here.Ip = Frames[Frame].Ip;
  // The CALL saves the old frame pointer in the 8 bytes just below that R0, and FramePointer is
  // the address of this slot: 0x1FF0 gives 0x1FF8.
  Here.R0 = Frames[Frame].FramePointer + 8;
  return Here;
}

std::string EbcDebugConsole::FrameLine(const std::vector<EbcFrame> &All, size_t Index) const {
  // A return address is after its call, which may end the line before.
  std::string Source = ImageRegistry().SourceLine(All[Index].Ip - (Index > 0));
  char Head[64];
  std::snprintf(Head, sizeof Head, "#%zu  %016" PRIX64 "  ", Index, All[Index].Ip);
  return Head + Session.Name(All[Index].Ip) + (Source.empty() ? "" : " at " + Source);
}

// Makes frame Index of a fresh backtrace the selected one and moves the list position to its line.
// If Index is refused, Frame stays as it was.
bool EbcDebugConsole::SelectFrame(const EFI_SYSTEM_CONTEXT_EBC &Context, long long Index) {
  Frames = Session.Backtrace(Context);
  if (Index < 0) return std::fprintf(Out, "bottom (innermost) frame selected; you cannot go down\n"), false;
  // An outer frame without a frame pointer cannot be selected, because Selected derives its R0
  // from it.
  if (static_cast<size_t>(Index) >= Frames.size() || (Index > 0 && Frames[Index].FramePointer == 0)) {
    std::fprintf(Out, "no frame %lld: the EBC frames are #0 to #%zu\n", Index, Frames.size() - 1);
    return false;
  }
  Frame = static_cast<size_t>(Index);
  std::fprintf(Out, "%s\n", FrameLine(Frames, Frame).c_str());
  // An outer frame's Ip is a return address. One byte back lies inside the CALL: 0x1006 becomes
  // 0x1005, which belongs to the calling line.
  std::optional<SourcePlace> P = View.PlaceOf(Frames[Frame].Ip - (Frame > 0));
  if (!P) return true;
  if (std::optional<std::string> Text = View.SourceLine(P->File, P->Row->Line))
    std::fprintf(Out, "%u\t%s\n", P->Row->Line, Text->c_str());
  ListFile = P->File;
  ListNext = P->Row->Line > 5 ? P->Row->Line - 5 : 1;
  return true;
}

// Turns a typed location into an address, trying a source line, then a register's value, then what
// Session resolves. Failures are printed here, so callers just give up on an empty result.
std::optional<uint64_t> EbcDebugConsole::Location(const std::string &Text, EFI_SYSTEM_CONTEXT_EBC &Context) {
  size_t First = Text.find_first_not_of(" \t"), Last = Text.find_last_not_of(" \t");
  std::string Arg = First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
  // FILE:LINE, or LINE in the file shown last.
  size_t Colon = Arg.rfind(':');
  std::string File = Colon == std::string::npos ? ListFile : Arg.substr(0, Colon);
  std::string Number = Colon == std::string::npos ? Arg : Arg.substr(Colon + 1);
  // Up to six plain digits are a line number as soon as a file is known. An address typed that way
  // needs another form, such as 0x40 in place of 64.
  bool IsLine = !File.empty() && !Number.empty() && Number.size() < 7 &&
                Number.find_first_not_of("0123456789") == std::string::npos;
  if (IsLine) {
    std::string Found;
    std::optional<uint64_t> At = View.LineAddress(File, static_cast<unsigned>(std::stoul(Number)), Found);
    if (!At) std::fprintf(Out, "no code at line %s\n", hostsupport::Printable(Arg).c_str());
    return At;
  }
  if (uint64_t *Register = RegisterNamed(Arg, Context)) return *Register;
  std::optional<uint64_t> Found = Session.Resolve(Arg);
  if (!Found) std::fprintf(Out, "'%s' is no address or label\n", hostsupport::Printable(Arg).c_str());
  return Found;
}

// Drops entries that no longer stand for anything. An enabled one must still be in Session's set.
// A disabled one is not in that set by design, so it lives as long as its image is loaded.
void EbcDebugConsole::PruneBreakpoints() {
  const std::set<uint64_t> &Live = Session.Breakpoints();
  std::erase_if(Numbered, [&](const Breakpoint &B) {
    const RegisteredImage *I = ImageRegistry().At(B.Address);
    return B.Enabled ? Live.count(B.Address) == 0 : I == nullptr || I->Unloaded;
  });
}

// Handles break, tbreak, delete, disable and enable. It returns true once the command is one of
// these, whether or not it succeeded, and false leaves the command to Run.
bool EbcDebugConsole::RunBreakpoint(const std::string &Command, const std::vector<std::string> &Args,
                                    EFI_SYSTEM_CONTEXT_EBC &Context) {
  bool Temporary = Command == "tbreak" || Command == "tb";
  auto Say = [&](const char *What, const Breakpoint &B) {
    std::string Source = ImageRegistry().SourceLine(B.Address);
    std::fprintf(Out, "%s %u at %016" PRIX64 " %s%s\n", What, B.Number, B.Address, Session.Name(B.Address).c_str(),
                 Source.empty() ? "" : (" at " + Source).c_str());
  };
  // Done before the command is looked at, so that an entry of an unloaded image neither blocks a
  // new breakpoint at its address nor can be chosen.
  PruneBreakpoints();
  if ((Command == "break" || Command == "b" || Command == "br" || Temporary) && Args.size() == 1) {
    std::optional<uint64_t> At = Location(Args[0], Context);
    if (!At) return true;
    // Disabled entries count too. One entry per address means that removing it from Session cannot
    // take away another entry's breakpoint.
    for (const Breakpoint &B : Numbered)
      if (B.Address == *At) return Say("already breakpoint", B), true;
    if (std::string Refusal = Session.BreakpointRefusal(*At, Context.Ip); !Refusal.empty()) {
      std::fprintf(Out, "no breakpoint at %016" PRIX64 " %s: %s\n", *At, Session.Name(*At).c_str(), Refusal.c_str());
      return true;
    }
    if (!Session.AddBreakpoint(*At, Context.Ip)) {
      std::fprintf(Out, "cannot write a breakpoint at %016" PRIX64 " %s\n", *At, Session.Name(*At).c_str());
      return true;
    }
    // Recorded only after Session accepted it, or the next pruning would drop it. NextNumber just
    // goes up, so a deleted breakpoint's number is not given out again.
    Numbered.push_back({NextNumber++, *At, true, Temporary});
    Say(Temporary ? "temporary breakpoint" : "breakpoint", Numbered.back());
    return true;
  }
  bool Delete = Command == "delete" || Command == "d";
  bool Enable = Command == "enable" || Command == "en";
  if (!Delete && !Enable && Command != "disable") return false;
  std::vector<size_t> Chosen;  // indexes into Numbered
  if (Args.empty()) {
    // Asks only at a terminal; a script's delete goes ahead at once. The end of input counts as a
    // no.
    if (Delete && isatty(fileno(In)) != 0 && !Numbered.empty()) {
      std::fprintf(Out, "delete all breakpoints? (y or n) ");
      std::fflush(Out);
      char Answer[64];
      if (std::fgets(Answer, sizeof Answer, In) == nullptr || (Answer[0] != 'y' && Answer[0] != 'Y')) return true;
    }
    for (size_t K = 0; K < Numbered.size(); ++K) Chosen.push_back(K);
  }
  for (const std::string &Arg : Args) {
    size_t Before = Chosen.size();
    // Short plain numbers are breakpoint numbers here, even for delete, so deleting by source line
    // needs the FILE:LINE form.
    bool IsNumber = Arg.size() < 7 && Arg.find_first_not_of("0123456789") == std::string::npos;
    for (size_t K = 0; IsNumber && K < Numbered.size(); ++K)
      if (std::to_string(Numbered[K].Number) == Arg) Chosen.push_back(K);
    // An unchanged size means the argument has chosen nothing so far. Only delete goes on to read
    // it as a location.
    if (Chosen.size() == Before && Delete && !IsNumber) {
      std::optional<uint64_t> At = Location(Arg, Context);
      if (!At) continue;
      for (size_t K = 0; K < Numbered.size(); ++K)
        if (Numbered[K].Address == *At) Chosen.push_back(K);
      if (Chosen.size() == Before)
        std::fprintf(Out, "no breakpoint at %016" PRIX64 " %s\n", *At, Session.Name(*At).c_str());
    } else if (Chosen.size() == Before) {
      std::fprintf(Out, "no breakpoint number %s\n", hostsupport::Printable(Arg).c_str());
    }
  }
  // The same breakpoint may be named twice, by number and by place. Duplicates would act on it
  // twice, and the ascending order is what the erasing below depends on.
  std::sort(Chosen.begin(), Chosen.end());
  Chosen.erase(std::unique(Chosen.begin(), Chosen.end()), Chosen.end());
  for (size_t K : Chosen) {
    Breakpoint &B = Numbered[K];
    if (Delete || !Enable) {
      // A disabled entry has no breakpoint in Session, so there is nothing to remove.
      if (B.Enabled) Session.RemoveBreakpoint(B.Address);
      B.Enabled = false;
      if (!Delete) Say("disabled breakpoint", B);
    } else if (!B.Enabled) {
      // If the breakpoint cannot be written, the entry stays in the list as disabled.
      B.Enabled = Session.AddBreakpoint(B.Address, Context.Ip);
      Say(B.Enabled ? "enabled breakpoint" : "cannot enable breakpoint", B);
    }
  }
  if (Delete) {
    if (Args.empty() && !Chosen.empty()) std::fprintf(Out, "deleted all breakpoints\n");
    // Erases from the highest index down, so the remaining indexes stay right: with 0 and 2
    // chosen, erasing 0 first would shift entry 2 to 1. The message comes first, while the entry
    // still exists.
    for (size_t K = Chosen.size(); K-- > 0;) {
      if (!Args.empty()) Say("deleted breakpoint", Numbered[Chosen[K]]);
      Numbered.erase(Numbered.begin() + static_cast<long>(Chosen[K]));
    }
  }
  return true;
}

// Answers info for the selected frame. Topics outside its own return false, which passes them on
// to RunSource.
bool EbcDebugConsole::RunInfo(const std::string &Rest, EFI_SYSTEM_CONTEXT_EBC &Context) {
  std::istringstream Words(Rest);
  std::string What, Arg;
  Words >> What;
  std::getline(Words, Arg);
  if (size_t First = Arg.find_first_not_of(" \t"); First != std::string::npos)
    Arg = Arg.substr(First);
  else
    Arg.clear();
  EFI_SYSTEM_CONTEXT_EBC Here = Selected(Context);
  // For an outer frame, one byte before the return address, so that the line found is that of the
  // call.
  uint64_t LineIp = Here.Ip - (Frame > 0);
  if (What == "frame" || What == "f") {
    std::vector<EbcFrame> All = Session.Backtrace(Context);
    // Frame is checked against a new backtrace, which need not be as long as the one it was chosen
    // from.
    size_t N = Frame < All.size() ? Frame : 0;
    std::optional<SourcePlace> P = View.PlaceOf(LineIp);
    std::fprintf(Out, "stack level %zu, frame at %016" PRIX64 ":\n", N, Here.R0);
    std::fprintf(Out, " ip = %016" PRIX64 " in %s%s", Here.Ip, Session.Name(Here.Ip).c_str(),
                 P ? (" (" + P->Text() + ")").c_str() : "");
    if (N + 1 < All.size()) std::fprintf(Out, "; saved ip = %016" PRIX64, All[N + 1].Ip);
    std::fprintf(Out, "\n");
    if (N + 1 < All.size()) std::fprintf(Out, " called by frame #%zu\n", N + 1);
    if (N > 0) std::fprintf(Out, " caller of frame #%zu\n", N - 1);
    if (N < All.size() && All[N].FramePointer != 0 && N == 0)
      std::fprintf(Out, " saved frame pointer slot at %016" PRIX64 "\n", All[N].FramePointer);
    if (P) std::fprintf(Out, " function %s, args: %s\n", P->Function->Name.c_str(), View.Arguments(Here).c_str());
    return true;
  }
  if (What == "line") {
    // Without an argument, the line of the selected frame is described.
    std::optional<uint64_t> At = LineIp;
    if (!Arg.empty()) At = Location(Arg, Context);
    if (!At) return true;
    std::optional<SourcePlace> P = View.PlaceOf(*At);
    if (!P)
      return std::fprintf(Out, "no line information for %016" PRIX64 " %s\n", *At, Session.Name(*At).c_str()), true;
    std::fprintf(Out, "line %u of \"%s\" starts at address %016" PRIX64 " <%s> and ends at %016" PRIX64 " <%s>\n",
                 P->Row->Line, P->Image->Debug->FileName(P->Row->File).c_str(), P->RowStart,
                 Session.Name(P->RowStart).c_str(), P->RowEnd, Session.Name(P->RowEnd).c_str());
    return true;
  }
  if (What == "symbol") {
    std::string Error;
    std::optional<CValue> V = View.Evaluate(Arg, Here, Error);
    std::optional<uint64_t> At = V ? View.Number(*V) : std::nullopt;
    if (!At) return std::fprintf(Out, "%s\n", Error.empty() ? "cannot read the address" : Error.c_str()), true;
    const RegisteredImage *I = ImageRegistry().At(*At);
    std::string Name = Session.Name(*At);
    // The registry can still know an image after it was unloaded, so being found there is not
    // enough.
    if (I == nullptr || I->Unloaded || Name.empty())
      return std::fprintf(Out, "no symbol matches %s\n", hostsupport::Printable(Arg).c_str()), true;
    std::fprintf(Out, "%s in %s\n", Name.c_str(), I->Name.c_str());
    return true;
  }
  if (What == "source") {
    std::optional<SourcePlace> P = View.PlaceOf(LineIp);
    if (!P) return std::fprintf(Out, "no current source file\n"), true;
    // Lines are numbered from 1, so the count is the last number for which SourceLine still
    // returns text.
    unsigned Count = 0;
    while (View.SourceLine(P->File, Count + 1)) ++Count;
    std::fprintf(Out, "current source file is %s\nlocated in %s\ncontains %u lines\nsource language is c\n",
                 P->Image->Debug->FileName(P->Row->File).c_str(), P->File.c_str(), Count);
    return true;
  }
  return false;
}

}  // namespace hostfw
