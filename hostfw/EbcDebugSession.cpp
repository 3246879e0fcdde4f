#include "hostfw/EbcDebugSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "hostfw/EbcDebugConsole.h"
#include "hostfw/EbcTracer.h"
#include "hostfw/PeImage.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"
#include "hostfw/EbcExceptionReporter.h"

namespace hostfw {
namespace {

constexpr uint64_t kSingleStep = 2;  // Flags bit 1
constexpr uint8_t kBreakOpcode = 0x00;
constexpr uint8_t kBreakpointCode = 3;
constexpr unsigned kBreakLength = 2;
constexpr uint32_t kCodeOrExecutable = 0x20000020;  // IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE
// How far above R0 the backtrace looks for the innermost saved frame pointer.
constexpr uint64_t kFrameSearchBytes = 64 * 1024;
constexpr unsigned kMostFrames = 256;
// A map line per label, and a label per instruction at most, of an image of at most
// kPeImageLimit bytes.
constexpr size_t kSymbolsMapLimit = hostsupport::kPeImageLimit;

// The callbacks carry no context; one session serves the one firmware of the process.
EbcDebugSession *Active = nullptr;

VOID EFIAPI BreakpointCallback(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT Context) {
  Active->OnBreakpoint(*Context.SystemContextEbc);
}
VOID EFIAPI SingleStepCallback(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT Context) {
  Active->OnSingleStep(*Context.SystemContextEbc);
}
VOID EFIAPI ExceptionCallback(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  Active->OnException(Type, *Context.SystemContextEbc);
}

// A number that does not fit 64 bits is refused, not saturated.
bool ParseCount(const std::string &Text, uint64_t &Out) {
  std::optional<uint64_t> Value = hostsupport::ParseUnsignedArgument(Text);
  if (Value) Out = *Value;
  return Value.has_value();
}

}  // namespace

const char kEbcDebugUsage[] =
    "  --trace-ebc[=FILE]      print every EBC instruction run from an EBC image's entry\n"
    "                          point on (Ip, label or image offset, disassembly, the\n"
    "                          registers it changed) to FILE, or to stderr\n"
    "  --trace-ebc-limit N     stop tracing after N instructions\n"
    "  --ebc-debug             debug EBC images on the terminal: stop at each EBC entry\n"
    "                          point and read commands from stdin (help lists them)\n"
    "  --ebc-symbols FILE      name the application's addresses from FILE, the symbols\n"
    "                          map of ebc-as --map (\"XXXXXXXX NAME\" lines: RVA, label)\n"
    "                          --trace-ebc and --ebc-debug work through the EBC debug\n"
    "                          support of a driver started before (bytevm.efi): its\n"
    "                          single-step bit, and BREAK 3 planted at breakpoints\n";

bool EbcDebugOptions::Accept(const std::string &Arg, const std::function<std::string()> &Next, std::string &Error) {
  if (Arg == "--trace-ebc") {
    Trace = true;
  } else if (Arg.rfind("--trace-ebc=", 0) == 0) {
    Trace = true;
    TraceFile = Arg.substr(12);
    if (TraceFile.empty()) Error = "--trace-ebc= needs a file name";
  } else if (Arg == "--trace-ebc-limit") {
    if (!ParseCount(Next(), TraceLimit) || TraceLimit == 0)
      Error = "--trace-ebc-limit expects a positive count below 2^64";
  } else if (Arg == "--ebc-debug") {
    Debug = true;
  } else if (Arg == "--ebc-symbols") {
    if (!SymbolsFile.empty()) Error = "--ebc-symbols given twice";
    SymbolsFile = Next();
  } else {
    return false;
  }
  return true;
}

std::string EbcDebugOptions::Check() const {
  if (TraceLimit != 0 && !Trace) return "--trace-ebc-limit needs --trace-ebc";
  if (!SymbolsFile.empty() && !Any()) return "--ebc-symbols needs --trace-ebc or --ebc-debug";
  return "";
}

EbcDebugSession::EbcDebugSession(Firmware &Fw, const EbcDebugOptions &Options, std::string &Error) : Fw(Fw) {
  Active = this;
  MemoryFile = open("/proc/self/mem", O_RDWR | O_CLOEXEC);
  if (!Options.SymbolsFile.empty()) {
    hostsupport::FileContents File = hostsupport::ReadFile(Options.SymbolsFile, kSymbolsMapLimit, "a symbols map");
    if (!File) {
      Error = File.Error;
      return;
    }
    std::string_view Text(reinterpret_cast<const char *>(File.Bytes.data()), File.Bytes.size());
    if (!ParseEbcSymbols(Text, Options.SymbolsFile, Symbols, Error)) return;
    HaveSymbols = true;
  }
  if (Options.Trace) {
    TraceOut = stderr;
    if (!Options.TraceFile.empty()) {
      TraceFile = Options.TraceFile;
      TraceOut = std::fopen(Options.TraceFile.c_str(), "w");
      if (TraceOut == nullptr) {
        Error = hostsupport::Printable(Options.TraceFile) + ": cannot write the trace file: " + std::strerror(errno);
        return;
      }
      OwnTraceOut = true;
      // Whole lines reach the file as they are written, so that a run ended by --timeout
      // or a fault (which exit at once) leaves the trace complete up to its last line.
      std::setvbuf(TraceOut, nullptr, _IOLBF, size_t{64} << 10);
    }
    Tracer = std::make_unique<EbcTracer>(*this, TraceOut, Options.TraceLimit);
  }
  if (Options.Debug) Debugger = std::make_unique<EbcDebugConsole>(*this, stdin, stdout);
}

std::string EbcDebugSession::FinishTrace() {
  if (TraceOut == nullptr || !OwnTraceOut) return "";
  errno = 0;
  if (std::fflush(TraceOut) == 0 && std::ferror(TraceOut) == 0) return "";
  std::string Reason = std::strerror(TraceErrno != 0 ? TraceErrno : errno != 0 ? errno : EIO);
  std::fclose(TraceOut);
  TraceOut = nullptr;
  OwnTraceOut = false;
  return hostsupport::Printable(TraceFile) + ": cannot write the trace: " + Reason;
}

EbcDebugSession::~EbcDebugSession() {
  if (OwnTraceOut && TraceOut != nullptr) std::fclose(TraceOut);
  if (MemoryFile >= 0) close(MemoryFile);
  if (Active == this) Active = nullptr;
}

bool EbcDebugSession::Attach() {
  if (Support != nullptr) return true;
  const EFI_GUID Guid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
  auto *Found = static_cast<EFI_DEBUG_SUPPORT_PROTOCOL *>(Fw.LocateProtocol(Guid));
  if (Found == nullptr || Found->Isa != IsaEbc) return false;
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    EFI_EXCEPTION_CALLBACK Callback = Type == EXCEPT_EBC_BREAKPOINT    ? BreakpointCallback
                                      : Type == EXCEPT_EBC_SINGLE_STEP ? SingleStepCallback
                                      : Debugger                       ? ExceptionCallback
                                                                       : nullptr;
    if (Callback == nullptr) continue;  // the tracer leaves other exceptions as they were handled
    // The slot holds the default callback (or the reporter): it is cleared first.
    Found->RegisterExceptionCallback(Found, 0, nullptr, Type);
    if (EFI_ERROR(Found->RegisterExceptionCallback(Found, 0, Callback, Type))) return false;
  }
  Support = Found;
  return true;
}

bool EbcDebugSession::BeforeStart(EFI_HANDLE Handle, bool Application, std::string &Error) {
  const ImageInfo *Info = Fw.FindImage(Handle);
  if (Info == nullptr || Info->Machine != kMachineEbc) return true;
  if (Support == nullptr) {
    Error =
        Info->Name +
        ": tracing or debugging EBC needs the EBC debug support of a driver started before it (--driver bytevm.efi)";
    return false;
  }
  Image I;
  I.Name = std::filesystem::path(Info->Name).filename().string();
  I.Base = reinterpret_cast<uint64_t>(Info->MappedBase);
  I.Size = Info->SizeOfImage;
  I.Symbols = Application && HaveSymbols ? &Symbols : nullptr;
  for (const ImageSection &S : Info->Sections) {
    I.Sections.emplace_back(S.VirtualAddress, S.VirtualAddress + S.VirtualSize);
    I.Code.push_back((S.Characteristics & kCodeOrExecutable) != 0);
  }
  Images.push_back(I);
  uint64_t Entry = I.Base + Info->AddressOfEntryPoint;
  if (!Plant(Entry)) {
    Error = Info->Name + ": cannot plant the entry breakpoint at " + ebcdis::FormatHex(Entry);
    return false;
  }
  EntryBreaks[Entry] = I.Name;
  return true;
}

const EbcDebugSession::Image *EbcDebugSession::ImageAt(uint64_t Address) const {
  // The latest first: an image loaded where an unloaded one was wins.
  for (auto I = Images.rbegin(); I != Images.rend(); ++I) {
    if (Address >= I->Base && Address - I->Base < I->Size) return &*I;
  }
  return nullptr;
}

std::string EbcDebugSession::Name(uint64_t Address) const {
  const Image *I = ImageAt(Address);
  if (I == nullptr) return "";
  uint32_t Rva = static_cast<uint32_t>(Address - I->Base);
  if (I->Symbols != nullptr) {
    const EbcSymbol *S = I->Symbols->Covering(Rva);
    // A label names what follows it up to the end of its section, not beyond.
    if (S != nullptr && I->SectionOf(S->Rva) == I->SectionOf(Rva)) {
      return Rva == S->Rva ? S->Name : S->Name + "+" + ebcdis::FormatHex(Rva - S->Rva);
    }
  }
  return I->Name + "+" + ebcdis::FormatHex(Rva);
}

std::optional<uint64_t> EbcDebugSession::Resolve(const std::string &Text) const {
  if (Text.empty()) return std::nullopt;
  uint64_t Number = 0;
  if (ParseCount(Text, Number)) return Number;
  size_t Plus = Text.find('+');
  std::string Label = Text.substr(0, Plus);
  uint64_t Offset = 0;
  if (Plus != std::string::npos && !ParseCount(Text.substr(Plus + 1), Offset)) return std::nullopt;
  for (auto I = Images.rbegin(); I != Images.rend(); ++I) {
    if (I->Symbols == nullptr) continue;
    if (std::optional<uint32_t> Rva = I->Symbols->Find(Label)) return I->Base + *Rva + Offset;
  }
  // The names Name() gives outside the symbols: an image's file name and an offset.
  for (auto I = Images.rbegin(); I != Images.rend(); ++I) {
    if (I->Name == Label) return I->Base + Offset;
  }
  return std::nullopt;
}

bool EbcDebugSession::ReadMemory(uint64_t Address, void *Out, size_t Size) const {
  if (!ReadRaw(Address, Out, Size)) return false;
  // The program's bytes where a BREAK 3 stands in for them.
  for (auto P = Planted.lower_bound(Address > 0 ? Address - 1 : 0); P != Planted.end() && P->first < Address + Size;
       ++P) {
    for (unsigned Byte = 0; Byte < kBreakLength; Byte++) {
      uint64_t At = P->first + Byte;
      if (At >= Address && At < Address + Size)
        static_cast<uint8_t *>(Out)[At - Address] = static_cast<uint8_t>(P->second >> (8 * Byte));
    }
  }
  return true;
}

bool EbcDebugSession::ReadRaw(uint64_t Address, void *Out, size_t Size) const {
  if (Size == 0) return true;
  if (Address + Size < Address) return false;
  if (MemoryFile < 0) {
    std::memcpy(Out, reinterpret_cast<const void *>(Address), Size);  // no /proc: trust the address
    return true;
  }
  return pread(MemoryFile, Out, Size, static_cast<off_t>(Address)) == static_cast<ssize_t>(Size);
}

ebcdis::Instruction EbcDebugSession::Disassemble(uint64_t Address) const {
  ebcdis::MemoryReader Read = [this](uint64_t At, uint8_t *Out, size_t Size) { return ReadMemory(At, Out, Size); };
  ebcdis::AddressNamer Namer = [this](const ebcdis::AddressQuery &Q) {
    std::string Text = Name(Q.Value);
    return Text.empty() && Q.Relative ? ebcdis::FormatHex(Q.Value) : Text;
  };
  return ebcdis::Decode(Address, Read, Namer);
}

bool EbcDebugSession::Plant(uint64_t Address) {
  if (Planted.count(Address) != 0) return true;
  uint8_t Original[kBreakLength];
  if (!ReadRaw(Address, Original, kBreakLength)) return false;
  const uint8_t Break[kBreakLength] = {kBreakOpcode, kBreakpointCode};
  bool Written = MemoryFile >= 0 ? pwrite(MemoryFile, Break, kBreakLength, static_cast<off_t>(Address)) == kBreakLength
                                 : (std::memcpy(reinterpret_cast<void *>(Address), Break, kBreakLength), true);
  if (!Written) return false;
  Planted[Address] = static_cast<uint16_t>(Original[0] | Original[1] << 8);
  return true;
}

void EbcDebugSession::Lift(uint64_t Address) {
  auto P = Planted.find(Address);
  if (P == Planted.end()) return;
  const uint8_t Original[kBreakLength] = {static_cast<uint8_t>(P->second), static_cast<uint8_t>(P->second >> 8)};
  if (MemoryFile >= 0) {
    ssize_t Ignored = pwrite(MemoryFile, Original, kBreakLength, static_cast<off_t>(Address));
    (void)Ignored;  // it was written when planted
  } else {
    std::memcpy(reinterpret_cast<void *>(Address), Original, kBreakLength);
  }
  Planted.erase(P);
}

bool EbcDebugSession::AddBreakpoint(uint64_t Address, uint64_t Ip) {
  if (Address == Ip) {
    // Planted now, the BREAK would replace the instruction about to run.
    uint8_t Probe[kBreakLength];
    if (!ReadMemory(Address, Probe, kBreakLength)) return false;
    UserBreaks.insert(Address);
    ReplantAt = Address;
    return true;
  }
  if (!Plant(Address)) return false;
  UserBreaks.insert(Address);
  return true;
}

std::string EbcDebugSession::BreakpointRefusal(uint64_t Address, uint64_t Ip) const {
  if (Address == Ip || EntryBreaks.count(Address) != 0 || UserBreaks.count(Address) != 0) return "";
  const Image *I = ImageAt(Address);
  if (I == nullptr) return "not in an EBC image";
  uint32_t Rva = static_cast<uint32_t>(Address - I->Base);
  int Section = I->SectionOf(Rva);
  if (Section < 0 || !I->Code[static_cast<size_t>(Section)]) return "not code";
  // Instructions are walked from the label before Address in its section (else from the
  // section start) up to Address, which must be where one starts.
  uint32_t From = I->Sections[static_cast<size_t>(Section)].first;
  if (I->Symbols != nullptr) {
    const EbcSymbol *S = I->Symbols->Covering(Rva);
    if (S != nullptr && I->SectionOf(S->Rva) == Section) From = S->Rva;
  }
  for (uint64_t At = I->Base + From; At <= Address;) {
    if (At == Address) return "";
    ebcdis::Instruction Walked = Disassemble(At);
    if (!Walked.Valid || Walked.Length() == 0)
      return "not an instruction start (the bytes before it are no instruction)";
    At += Walked.Length();
  }
  return "not an instruction start";
}

bool EbcDebugSession::RemoveBreakpoint(uint64_t Address) {
  if (UserBreaks.erase(Address) == 0) return false;
  if (EntryBreaks.count(Address) == 0) Lift(Address);
  if (ReplantAt == Address) ReplantAt = 0;
  return true;
}

void EbcDebugSession::Detach() {
  while (!Planted.empty()) Lift(Planted.begin()->first);
  UserBreaks.clear();
  EntryBreaks.clear();
  ReplantAt = 0;
  Detached = true;
}

void EbcDebugSession::SetStepping(EFI_SYSTEM_CONTEXT_EBC &Context) {
  bool Tracing = Tracer && Tracer->Active();
  bool Stepping = Debugger && !Detached && Debugger->Resume() != EbcDebugConsole::Mode::Continue;
  if (Tracing || Stepping || ReplantAt != 0 || StopAfterNext) {
    Context.Flags |= kSingleStep;
  } else {
    Context.Flags &= ~kSingleStep;
  }
}

void EbcDebugSession::Stop(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why) {
  if (!Debugger || Detached) return;
  std::fflush(TraceOut);
  Debugger->Stop(Context, Why);
}

void EbcDebugSession::OnBreakpoint(EFI_SYSTEM_CONTEXT_EBC &Context) {
  uint64_t At = Context.Ip;
  if (Planted.count(At) == 0) {
    // The program's own BREAK 3: it runs as an instruction.
    if (Debugger && !Detached) StopAfterNext = true;
    SetStepping(Context);
    return;
  }
  Lift(At);
  // The BREAK adds its length to Ip when the callback returns: it lands on At, where the
  // original instruction now stands again.
  Context.Ip = At - kBreakLength;
  Arriving = true;
  auto Entry = EntryBreaks.find(At);
  if (Entry != EntryBreaks.end()) {
    ArrivalReason = "entry point of " + Entry->second;
    EntryR0 = Context.R0;
    EntryBreaks.erase(Entry);
  } else {
    ArrivalReason = "breakpoint";
  }
  if (UserBreaks.count(At) != 0) ReplantAt = At;
  Context.Flags |= kSingleStep;
}

void EbcDebugSession::OnSingleStep(EFI_SYSTEM_CONTEXT_EBC &Context) {
  if (Arriving) {
    // Only the planted BREAK has run; Ip is on the restored instruction.
    Arriving = false;
    Stop(Context, ArrivalReason);
  } else {
    if (Tracer && Tracer->Active() && HaveBefore) {
      Tracer->Record(Before, Context);
      // The reason of the first failed write, named when the run ends.
      if (TraceErrno == 0 && std::ferror(TraceOut) != 0) TraceErrno = errno != 0 ? errno : EIO;
    }
    if (ReplantAt != 0) {
      if (UserBreaks.count(ReplantAt) != 0) Plant(ReplantAt);
      ReplantAt = 0;
    }
    if (StopAfterNext) {
      StopAfterNext = false;
      Stop(Context, "after the program's BREAK 3");
    } else if (Debugger && !Detached && Debugger->Resume() != EbcDebugConsole::Mode::Continue &&
               Debugger->NextDone(Context)) {
      // The outermost RET leaves Ip on itself: the execution is over.
      bool Ended = HaveBefore && Before.Ip == Context.Ip && Disassemble(Context.Ip).Kind == ebcdis::Flow::Return;
      Stop(Context, Ended ? "end of the execution (its outermost RET has run)" : "step");
    }
  }
  Before = Context;
  HaveBefore = true;
  SetStepping(Context);
}

void EbcDebugSession::OnException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
  Stop(Context, ebcexceptions::ExceptionName(Type) + " (Ip as the VM holds it while raising)");
  SetStepping(Context);
}

bool EbcDebugSession::IsCallEndingAt(uint64_t ReturnAddress) const {
  for (unsigned Length : {2u, 6u, 10u}) {
    ebcdis::Instruction I = Disassemble(ReturnAddress - Length);
    if (I.Valid && I.Kind == ebcdis::Flow::Call && I.Length() == Length) return true;
  }
  return false;
}

std::vector<EbcFrame> EbcDebugSession::Backtrace(const EFI_SYSTEM_CONTEXT_EBC &Context) const {
  std::vector<EbcFrame> Frames = {{Context.Ip, 0}};
  // The slot of the entry frame holds 0. Inside an execution whose entry was seen, the
  // chain must end at that slot; elsewhere at the first slot holding 0.
  uint64_t EntrySlot = EntryR0 != 0 && Context.R0 <= EntryR0 ? EntryR0 + 8 : 0;
  // A chain from Slot: each saved frame pointer lies above the last, each return address
  // follows a CALL, and the chain ends at the entry frame.
  auto Chain = [&](uint64_t Slot, std::vector<EbcFrame> &Out) {
    for (unsigned Depth = 0; Depth < kMostFrames; Depth++) {
      uint64_t Saved = 0, Return = 0;
      if (!ReadMemory(Slot, &Saved, 8)) return false;
      if (Saved == 0) return EntrySlot == 0 || Slot == EntrySlot;
      if (Saved <= Slot || !ReadMemory(Slot - 8, &Return, 8) || !IsCallEndingAt(Return)) return false;
      Out.push_back({Return, Slot});
      Slot = Saved;
    }
    return false;
  };
  uint64_t Top = EntrySlot != 0 ? EntrySlot : Context.R0 + kFrameSearchBytes;
  for (uint64_t Slot = (Context.R0 + 3) & ~3ULL; Slot <= Top; Slot += 4) {
    std::vector<EbcFrame> Found;
    if (Chain(Slot, Found)) {
      Frames.insert(Frames.end(), Found.begin(), Found.end());
      Frames[0].FramePointer = Slot;
      return Frames;
    }
  }
  return Frames;
}

}  // namespace hostfw
