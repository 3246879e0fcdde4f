#include "hostfw/EbcDebugConsole.h"

#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "hostfw/EbcDebugSession.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"

namespace hostfw {
namespace {

constexpr uint64_t kDefaultDumpBytes = 64;
constexpr uint64_t kMostDumpBytes = 4096;
constexpr unsigned kDisassemblyLines = 8;
constexpr uint64_t kSingleStep = 2;  // Flags bit 1

const char kHelp[] =
    "step | s               run one instruction\n"
    "next | n               run one instruction, a CALL with all it calls\n"
    "continue | c           run until a breakpoint or an exception\n"
    "break | b ADDR|LABEL   stop whenever execution reaches it\n"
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
  if (Command == "step" || Command == "s") {
    Current = Mode::Step;
    LastResume = Command;
    return true;
  }
  if (Command == "next" || Command == "n") {
    ebcdis::Instruction I = Session.Disassemble(Context.Ip);
    Current = I.Valid && I.Kind == ebcdis::Flow::Call ? Mode::Next : Mode::Step;
    NextReturnIp = Context.Ip + I.Length();
    NextR0 = Context.R0;
    LastResume = Command;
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
    std::optional<uint64_t> At = Address(0, 0);
    if (!At) return false;
    bool Adding = Command[0] == 'b';
    if (std::string Refusal = Adding ? Session.BreakpointRefusal(*At, Context.Ip) : ""; !Refusal.empty()) {
      std::fprintf(Out, "no breakpoint at %016" PRIX64 " %s: %s\n", *At, Session.Name(*At).c_str(), Refusal.c_str());
      return false;
    }
    bool Done = Adding ? Session.AddBreakpoint(*At, Context.Ip) : Session.RemoveBreakpoint(*At);
    const char *What = Adding ? (Done ? "breakpoint at" : "cannot write a breakpoint at")
                              : (Done ? "deleted the breakpoint at" : "no breakpoint at");
    std::fprintf(Out, "%s %016" PRIX64 " %s\n", What, *At, Session.Name(*At).c_str());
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
      std::fprintf(Out, "%u  %016" PRIX64 "  %s\n", Number++, At, Session.Name(At).c_str());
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
      std::fprintf(Out, "#%zu  %016" PRIX64 "  %s\n", Index, Frames[Index].Ip, Session.Name(Frames[Index].Ip).c_str());
    }
    return false;
  }
  if (Command == "help" || Command == "h" || Command == "?") {
    std::fputs(kHelp, Out);
    return false;
  }
  std::fprintf(Out, "unknown command or arguments: '%s' (help lists the commands)\n",
               hostsupport::Printable(Line).c_str());
  return false;
}

}  // namespace hostfw
