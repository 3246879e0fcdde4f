#include "hostfw/EbcDebugConsole.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdlib>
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
constexpr uint64_t kMostDumpBytes = 4096;
constexpr unsigned kDisassemblyLines = 8;
constexpr uint64_t kSingleStep = 2;  // Flags bit 1

const char kHelp[] =
    "step | s               run to the next source line, into calls (one instruction\n"
    "                       where the code has no line information)\n"
    "next | n               run to the next source line, calls run whole\n"
    "stepi | si             run one instruction\n"
    "nexti | ni             run one instruction, a CALL with all it calls\n"
    "finish | fin           run until the current function returns\n"
    "until | u              run to a source line after the current one (not back round a loop)\n"
    "list | l [LINE|FILE:LINE|FUNCTION]  ten source lines around it, or the next ten\n"
    "print | p[/x] EXPR     a C expression: variables by name, . -> [] * & + -, R0..R7\n"
    "set var LVALUE = EXPR  change a variable\n"
    "display EXPR           print EXPR at every stop; undisplay N forgets it\n"
    "info locals | args | display   the stopped function's variables, the displays\n"
    "x/NFU EXPR             N units (b h w g) as F (x d u o t c a s i) from EXPR's value\n"
    "continue | c           run until a breakpoint or an exception\n"
    "break | b ADDR|LABEL|FILE:LINE|LINE  stop whenever execution reaches it\n"
    "delete | d ADDR|LABEL  forget that breakpoint\n"
    "regs | r               R0 to R7, Flags and Ip\n"
    "x ADDR [N]             N bytes of memory (default 64) in hex and ASCII\n"
    "dis [ADDR]             eight instructions from ADDR (default Ip)\n"
    "set Rn|Flags|Ip VALUE  change a register\n"
    "bt | backtrace         the call frames, through the saved frame pointers\n"
    "info breakpoints | i b the breakpoints, and whether thunk entries stop\n"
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
  std::optional<uint64_t> Value =
      hostsupport::ParseUnsignedArgument(Negative ? Text.substr(1) : Text, Negative ? uint64_t{1} << 63 : UINT64_MAX);
  if (!Value) return false;
  Out = Negative ? 0 - *Value : *Value;
  return true;
}

// The register a name stands for in the context, or null.
uint64_t *RegisterNamed(std::string Name, EFI_SYSTEM_CONTEXT_EBC &Context) {
  for (char &C : Name) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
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

bool EbcDebugConsole::StepDone(const EFI_SYSTEM_CONTEXT_EBC &Context) {
  if (ReturnIp != 0) {
    if (Context.Ip != ReturnIp || Context.R0 < ReturnR0) return false;
    ReturnIp = 0;
    if (Kind == StepKind::Instruction) return true;
  }
  switch (Kind) {
    case StepKind::Instruction: return true;
    case StepKind::Finish: return FinishIp != 0 && Context.Ip == FinishIp && Context.R0 > FinishR0;
    case StepKind::Line:
    case StepKind::Until: break;
  }
  bool Same = Context.R0 == StartR0;
  if (Same && Context.Ip >= RangeStart && Context.Ip < RangeEnd) {
    if (Over) OverCallAt(Context);
    return false;
  }
  std::optional<SourcePlace> P = View.PlaceOf(Context.Ip);
  if (!P) {
    // Code without lines, entered by a call: run it whole, back to the line.
    uint64_t Return = 0;
    if (Context.R0 < StartR0 && Session.ReadMemory(Context.R0, &Return, 8) && Return != 0) {
      ReturnIp = Return;
      ReturnR0 = Context.R0;
      return false;
    }
    return true;
  }
  if (Context.R0 < StartR0 && Over) {
    OverCallAt(Context);
    return false;
  }
  bool Returned = Context.R0 > StartR0;
  if (Kind == StepKind::Until && !Returned && Context.Ip < RangeEnd) return false;
  if (Context.Ip == P->RowStart) return true;
  // The middle of a line (back from a call): that line is stepped to its end.
  RangeStart = P->RowStart;
  RangeEnd = P->RowEnd;
  StartR0 = Context.R0;
  if (Over) OverCallAt(Context);
  return false;
}

void EbcDebugConsole::OverCallAt(const EFI_SYSTEM_CONTEXT_EBC &Context) {
  ebcdis::Instruction I = Session.Disassemble(Context.Ip);
  if (!I.Valid || I.Kind != ebcdis::Flow::Call) return;
  ReturnIp = Context.Ip + I.Length();
  ReturnR0 = Context.R0;
}

bool EbcDebugConsole::StartLineStep(const EFI_SYSTEM_CONTEXT_EBC &Context, bool StepOver, bool Until) {
  std::optional<SourcePlace> P = View.PlaceOf(Context.Ip);
  if (!P) return false;
  Kind = Until ? StepKind::Until : StepKind::Line;
  Over = StepOver;
  RangeStart = P->RowStart;
  RangeEnd = P->RowEnd;
  StartR0 = Context.R0;
  ReturnIp = 0;
  if (Over) OverCallAt(Context);
  return true;
}

void EbcDebugConsole::Stop(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why) {
  std::fprintf(Out, "stopped: %s\n", Why.c_str());
  ShowPlace(Context);
  bool Echo = isatty(fileno(In)) == 0;  // a script's commands show in the transcript
  for (;;) {
    std::fprintf(Out, "(ebc) ");
    std::fflush(Out);
    char Buffer[1024];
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

bool EbcDebugConsole::Run(const std::string &Line, EFI_SYSTEM_CONTEXT_EBC &Context) {
  std::istringstream Words(Line);
  std::string Command;
  std::vector<std::string> Args;
  Words >> Command;
  for (std::string Word; Words >> Word;) Args.push_back(Word);
  auto Address = [&](size_t Index, uint64_t Default) -> std::optional<uint64_t> {
    if (Index >= Args.size()) return Default;
    if (uint64_t *Register = RegisterNamed(Args[Index], Context)) return *Register;
    std::optional<uint64_t> Found = Session.Resolve(Args[Index]);
    if (!Found) std::fprintf(Out, "'%s' is no address or label\n", hostsupport::Printable(Args[Index]).c_str());
    return Found;
  };
  if (Command == "step" || Command == "s" || Command == "next" || Command == "n" || Command == "until" ||
      Command == "u") {
    bool Next = Command[0] != 's';
    Current = Mode::Step;
    LastResume = Command;
    if (StartLineStep(Context, Next, Command[0] == 'u')) return true;
    Command = Next ? "nexti" : "stepi";  // no line information: by instruction
  }
  if (Command == "stepi" || Command == "si" || Command == "nexti" || Command == "ni") {
    Current = Mode::Step;
    Kind = StepKind::Instruction;
    ReturnIp = 0;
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
  if ((Command == "break" || Command == "b" || Command == "delete" || Command == "d") && Args.size() == 1) {
    // FILE:LINE, or LINE in the file shown last.
    size_t Colon = Args[0].rfind(':');
    std::string File = Colon == std::string::npos ? ListFile : Args[0].substr(0, Colon);
    std::string Number = Colon == std::string::npos ? Args[0] : Args[0].substr(Colon + 1);
    bool IsLine = !File.empty() && !Number.empty() && Number.size() < 7 &&
                  Number.find_first_not_of("0123456789") == std::string::npos;
    std::string Found;
    std::optional<uint64_t> At =
        IsLine ? View.LineAddress(File, static_cast<unsigned>(std::stoul(Number)), Found) : Address(0, 0);
    if (IsLine && !At) std::fprintf(Out, "no code at line %s\n", hostsupport::Printable(Args[0]).c_str());
    if (!At) return false;
    bool Adding = Command[0] == 'b';
    if (std::string Refusal = Adding ? Session.BreakpointRefusal(*At, Context.Ip) : ""; !Refusal.empty()) {
      std::fprintf(Out, "no breakpoint at %016" PRIX64 " %s: %s\n", *At, Session.Name(*At).c_str(), Refusal.c_str());
      return false;
    }
    bool Done = Adding ? Session.AddBreakpoint(*At, Context.Ip) : Session.RemoveBreakpoint(*At);
    const char *What = Adding ? (Done ? "breakpoint at" : "cannot write a breakpoint at")
                              : (Done ? "deleted the breakpoint at" : "no breakpoint at");
    std::string Source = ImageRegistry().SourceLine(*At);
    std::fprintf(Out, "%s %016" PRIX64 " %s%s\n", What, *At, Session.Name(*At).c_str(),
                 Source.empty() ? "" : (" at " + Source).c_str());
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
  if (Command == "dis" && Args.size() <= 1) {
    std::optional<uint64_t> At = Address(0, Context.Ip);
    for (unsigned Count = 0; At && Count < kDisassemblyLines; Count++) {
      ebcdis::Instruction I = Session.Disassemble(*At);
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
    if (Session.Breakpoints().empty()) std::fprintf(Out, "no breakpoints\n");
    unsigned Number = 1;
    for (uint64_t At : Session.Breakpoints()) {
      std::string Source = ImageRegistry().SourceLine(At);
      std::fprintf(Out, "%u  %016" PRIX64 "  %s%s\n", Number++, At, Session.Name(At).c_str(),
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
  if ((Command == "bt" || Command == "backtrace") && Args.empty()) {
    std::vector<EbcFrame> Frames = Session.Backtrace(Context);
    for (size_t Index = 0; Index < Frames.size(); Index++) {
      // A return address is after its call, which may end the line before.
      std::string Source = ImageRegistry().SourceLine(Frames[Index].Ip - (Index > 0));
      std::fprintf(Out, "#%zu  %016" PRIX64 "  %s%s\n", Index, Frames[Index].Ip, Session.Name(Frames[Index].Ip).c_str(),
                   Source.empty() ? "" : (" at " + Source).c_str());
    }
    if (std::optional<uint64_t> Native = Session.NativeCaller(Context)) {
      const RegisteredImage *I = ImageRegistry().At(*Native);
      std::fprintf(Out, "#%zu  %016" PRIX64 "  %s+0x%" PRIX64 " (native code, through a thunk)\n", Frames.size(),
                   *Native, I->Name.c_str(), *Native - I->Base);
    }
    return false;
  }
  size_t Space = Line.find_first_not_of(" \t");
  Space = Line.find_first_of(" \t", Space);
  std::string Rest = Space == std::string::npos ? "" : Line.substr(Line.find_first_not_of(" \t", Space));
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

void EbcDebugConsole::Examine(const std::string &Format, const std::string &Expression,
                              const EFI_SYSTEM_CONTEXT_EBC &Context) {
  uint64_t Count = 1;
  char Letter = 'x', Unit = 'w';
  size_t At = 0;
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
  if (!Address) return (void)std::fprintf(Out, "%s\n", Error.empty() ? "cannot read the address" : Error.c_str());
  if (Count == 0 || Count > kMostDumpBytes)
    return (void)std::fprintf(Out, "x: N is a count from 1 to %" PRIu64 "\n", kMostDumpBytes);
  if (Letter == 'i') {
    for (uint64_t K = 0; K < Count; ++K) {
      ebcdis::Instruction I = Session.Disassemble(*Address);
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
      for (char C = 1; S.size() < 200 && Session.ReadMemory((*Address)++, &C, 1) && C != 0;) S += C;
      std::fprintf(Out, "%016" PRIX64 ":\t\"%s\"\n", From, hostsupport::Printable(S).c_str());
    }
    return;
  }
  unsigned Size = Unit == 'b' ? 1 : Unit == 'h' ? 2 : Unit == 'w' ? 4 : 8;
  unsigned PerLine = Size == 8 ? 2 : Size == 4 ? 4 : 8;
  for (uint64_t K = 0; K < Count; ++K) {
    if (K % PerLine == 0) std::fprintf(Out, "%s%016" PRIX64 ":", K ? "\n" : "", *Address + K * Size);
    uint64_t Bits = 0;
    if (!Session.ReadMemory(*Address + K * Size, &Bits, Size)) {
      std::fprintf(Out, "\tcannot access memory at 0x%" PRIX64 "\n", *Address + K * Size);
      return;
    }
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
        for (int Bit = 8 * Size - 1; Bit >= 0; --Bit) B += (Bits >> Bit) & 1 ? '1' : '0';
        std::snprintf(Text, sizeof Text, "%s", B.c_str());
        break;
      }
      case 'a': {
        std::string Name = Session.Name(Bits);
        std::snprintf(Text, sizeof Text, "0x%" PRIx64 "%s", Bits, Name.empty() ? "" : (" <" + Name + ">").c_str());
        break;
      }
      default: std::snprintf(Text, sizeof Text, "0x%0*" PRIx64, static_cast<int>(2 * Size), Bits); break;
    }
    std::fprintf(Out, "\t%s", Text);
  }
  std::fprintf(Out, "\n");
}

bool EbcDebugConsole::RunSource(const std::string &Command, const std::string &Rest, EFI_SYSTEM_CONTEXT_EBC &Context) {
  if (Command == "list" || Command == "l") {
    std::optional<SourcePlace> Here = View.PlaceOf(Context.Ip);
    if (Rest.empty()) {
      if (ListFile.empty()) return std::fprintf(Out, "no source file: no debug information here\n"), true;
      List(ListFile, ListNext);
      return true;
    }
    size_t Colon = Rest.rfind(':');
    std::string File = Colon == std::string::npos ? ListFile : Rest.substr(0, Colon);
    std::string Number = Colon == std::string::npos ? Rest : Rest.substr(Colon + 1);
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
    std::optional<uint64_t> At = Session.Resolve(Rest);
    std::optional<SourcePlace> P = At ? View.PlaceOf(*At) : std::nullopt;
    if (!P) return std::fprintf(Out, "no line information for '%s'\n", hostsupport::Printable(Rest).c_str()), true;
    List(P->File, P->Row->Line > 5 ? P->Row->Line - 5 : 1);
    (void)Here;
    return true;
  }
  if (Command == "print" || Command == "p" || Command.rfind("p/", 0) == 0 || Command.rfind("print/", 0) == 0) {
    char Radix = Command.find("/x") != std::string::npos ? 'x' : 0;
    std::string Error;
    std::optional<CValue> V = View.Evaluate(Rest, Context, Error);
    if (!V) return std::fprintf(Out, "%s\n", Error.c_str()), true;
    std::fprintf(Out, "$%u = %s\n", ++ValueNumber, View.Format(*V, Radix).c_str());
    return true;
  }
  if (Command == "display" && !Rest.empty()) {
    Displays.push_back(Rest);
    std::string Error;
    std::optional<CValue> V = View.Evaluate(Rest, Context, Error);
    std::fprintf(Out, "%zu: %s = %s\n", Displays.size(), Rest.c_str(), V ? View.Format(*V).c_str() : Error.c_str());
    return true;
  }
  if (Command == "undisplay") {
    uint64_t N = 0;
    if (!ParseValue(Rest, N) || N == 0 || N > Displays.size())
      return std::fprintf(Out, "undisplay: no display %s\n", hostsupport::Printable(Rest).c_str()), true;
    Displays[N - 1].clear();
    return true;
  }
  if ((Command == "info" || Command == "i") && (Rest == "locals" || Rest == "args" || Rest == "display")) {
    if (Rest == "display") {
      for (size_t N = 0; N < Displays.size(); ++N)
        if (!Displays[N].empty()) std::fprintf(Out, "%zu: %s\n", N + 1, Displays[N].c_str());
      return true;
    }
    std::vector<std::string> Lines = View.Variables(Context, Rest == "args");
    if (Lines.empty()) std::fprintf(Out, Rest == "args" ? "no arguments\n" : "no locals\n");
    for (const std::string &Line : Lines) std::fprintf(Out, "%s\n", Line.c_str());
    return true;
  }
  if (Command == "set" && Rest.rfind("var ", 0) == 0) {
    size_t Equals = Rest.find('=');
    if (Equals == std::string::npos) return std::fprintf(Out, "set var: expected LVALUE = EXPR\n"), true;
    std::string Error;
    std::optional<CValue> Target = View.Evaluate(Rest.substr(4, Equals - 4), Context, Error);
    std::optional<CValue> Value = Target ? View.Evaluate(Rest.substr(Equals + 1), Context, Error) : std::nullopt;
    std::optional<uint64_t> Bits = Value ? View.Number(*Value) : std::nullopt;
    if (!Bits) return std::fprintf(Out, "%s\n", Error.empty() ? "cannot read the value" : Error.c_str()), true;
    if (!View.Assign(*Target, *Bits)) std::fprintf(Out, "set var: not a variable in memory of up to 8 bytes\n");
    return true;
  }
  if (Command.rfind("x/", 0) == 0 && !Rest.empty()) {
    Examine(Command.substr(2), Rest, Context);
    return true;
  }
  return false;
}

}  // namespace hostfw
