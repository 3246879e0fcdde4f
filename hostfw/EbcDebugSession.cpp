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
#include "bytevm/driver/VmStackPool.h"
#include "hostfw/EbcFaultReport.h"
#include "hostfw/EbcImageRegistry.h"
#include "hostfw/EbcTracer.h"
#include "hostfw/EbcVmStates.h"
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
// How far above R0 the backtrace looks for the innermost saved frame pointer.
constexpr uint64_t kFrameSearchBytes = 64 * 1024;
constexpr unsigned kMostFrames = 256;
// How far above a callback's frame the record of the execution it serves may lie.
constexpr size_t kStateSearchBytes = 256 * 1024;
// The return address of the entry frame that a VM entry from native code builds.
constexpr uint64_t kReturnMarker = 0x1234567887654321;
// What a thunk's code holds: "mov rax, signature" first, the EBC entry point at offset 12.
constexpr size_t kThunkSize = 33;
constexpr uint8_t kThunkStart[] = {0x48, 0xB8, 0xBC, 0x2E, 0x11, 0xCA, 0xBC, 0x2E, 0x11, 0xCA, 0x49, 0xBA};
constexpr size_t kThunkEntryOffset = 12;

uint64_t U64(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

// The callbacks carry no context; one session serves the one firmware of the process.
EbcDebugSession *Active = nullptr;

// Active is used unchecked, so a session must exist for as long as the VM can raise an exception
// through these callbacks. Context is passed on by reference, so that a change to Ip or Flags
// reaches the VM.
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
    "  --trace-ebc[=FILE]      print every EBC instruction run (Ip, label or image offset,\n"
    "                          disassembly, the registers it changed) to FILE, or to\n"
    "                          stderr: from each EBC image's entry point on, and in every\n"
    "                          EBC function that native code calls through a thunk\n"
    "  --trace-ebc-limit N     stop tracing after N instructions\n"
    "  --ebc-debug             debug EBC images on the terminal: stop at each EBC entry\n"
    "                          point and at faults, and read commands from stdin (help\n"
    "                          lists them)\n"
    "  --ebc-symbols [IMAGE=]MAP  name the addresses of the EBC image IMAGE (its path or\n"
    "                          file name; without IMAGE=, the application) from MAP, the\n"
    "                          symbols map of ebc-as --map or ebc-cc -g; repeatable. By\n"
    "                          default NAME.map beside NAME.efi names each EBC image\n"
    "                          loaded. A map whose \"# image\" line names other bytes is\n"
    "                          refused (exit code 2; beside the image: a warning, unused)\n"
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
    std::string Value = Next();
    size_t Equals = Value.find('=');
    // Without IMAGE= the map is the application's.
    if (Equals == std::string::npos) {
      Symbols.emplace_back("", Value);
    } else if (Equals == 0 || Equals + 1 == Value.size()) {
      Error = "--ebc-symbols expects IMAGE=MAP or MAP, not '" + hostsupport::Printable(Value) + "'";
    } else {
      Symbols.emplace_back(Value.substr(0, Equals), Value.substr(Equals + 1));
    }
  } else {
    return false;
  }
  return true;
}

std::string EbcDebugOptions::Check() const {
  if (TraceLimit != 0 && !Trace) return "--trace-ebc-limit needs --trace-ebc";
  return "";
}

EbcDebugSession::EbcDebugSession(Firmware &Fw, const EbcDebugOptions &Options, std::string &Error) : Fw(Fw) {
  Active = this;
  MemoryFile = open("/proc/self/mem", O_RDWR | O_CLOEXEC);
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
  // Set last: after a failed registration Support is still null, so BeforeStart refuses EBC images
  // and the next Attach starts over.
  Support = Found;
  return true;
}

bool EbcDebugSession::BeforeStart(EFI_HANDLE Handle, std::string &Error) {
  const ImageInfo *Info = Fw.FindImage(Handle);
  if (Info == nullptr || Info->Machine != kMachineEbc) return true;
  if (Support == nullptr) {
    Error =
        Info->Name +
        ": tracing or debugging EBC needs the EBC debug support of a driver started before it (--driver bytevm.efi)";
    return false;
  }
  uint64_t Entry = reinterpret_cast<uint64_t>(Info->MappedBase) + Info->AddressOfEntryPoint;
  if (Detached) return true;
  if (!Plant(Entry)) {
    Error = Info->Name + ": cannot plant the entry breakpoint at " + ebcdis::FormatHex(Entry);
    return false;
  }
  EntryBreaks[Entry] = std::filesystem::path(Info->Name).filename().string();
  return true;
}

void EbcDebugSession::ForgetImage(uint64_t Base, uint64_t Size) {
  auto Inside = [&](uint64_t Address) { return Address >= Base && Address - Base < Size; };
  std::vector<uint64_t> Inner;
  for (const auto &[Address, Covered] : Planted) {
    if (Inside(Address)) Inner.push_back(Address);
  }
  for (uint64_t Address : Inner) Lift(Address);
  std::erase_if(UserBreaks, Inside);
  std::erase_if(ThunkEntries, Inside);
  std::erase_if(EntryBreaks, [&](const auto &Entry) { return Inside(Entry.first); });
  if (Inside(ReplantAt)) ReplantAt = 0;
}

void EbcDebugSession::NoteCodeBlock(uint64_t Address, size_t Size) {
  if (Size == kThunkSize && !Detached) CodeBlocks.push_back(Address);
}

void EbcDebugSession::FindThunks() {
  // A thunk is complete by the next service call: the interpreter records it (with an
  // allocation) right after writing it.
  for (uint64_t Block : CodeBlocks) {
    uint8_t Code[kThunkSize];
    uint64_t Entry = 0;
    if (!ReadRaw(Block, Code, sizeof(Code)) || std::memcmp(Code, kThunkStart, sizeof(kThunkStart)) != 0) continue;
    std::memcpy(&Entry, Code + kThunkEntryOffset, sizeof(Entry));
    const RegisteredImage *Image = ImageAt(Entry);
    if (Image == nullptr || !Image->IsCode(Entry) || (Entry & 1) != 0) continue;
    if (ThunkEntries.insert(Entry).second && ReplantAt != Entry) Plant(Entry);
  }
  CodeBlocks.clear();
}

const RegisteredImage *EbcDebugSession::ImageAt(uint64_t Address) const {
  const RegisteredImage *I = ImageRegistry().At(Address);
  return I != nullptr && I->Ebc && !I->Unloaded ? I : nullptr;
}

std::string EbcDebugSession::Name(uint64_t Address) const {
  return ImageAt(Address) == nullptr ? "" : ImageRegistry().Name(Address);
}

std::optional<uint64_t> EbcDebugSession::Resolve(const std::string &Text) const {
  if (Text.empty()) return std::nullopt;
  uint64_t Number = 0;
  if (ParseCount(Text, Number)) return Number;
  return ImageRegistry().Resolve(Text);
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

bool EbcDebugSession::WriteMemory(uint64_t Address, const void *Data, size_t Size) {
  if (MemoryFile < 0 || Address + Size < Address) return false;
  return pwrite(MemoryFile, Data, Size, static_cast<off_t>(Address)) == static_cast<ssize_t>(Size);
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
  // Reading through ReadMemory decodes the program's own instruction even where a BREAK is
  // planted.
  ebcdis::MemoryReader Read = [this](uint64_t At, uint8_t *Out, size_t Size) { return ReadMemory(At, Out, Size); };
  ebcdis::AddressNamer Namer = [this](const ebcdis::AddressQuery &Q) {
    std::string Text = Name(Q.Value);
    return Text.empty() && Q.Relative ? ebcdis::FormatHex(Q.Value) : Text;
  };
  return ebcdis::Decode(Address, Read, Namer);
}

bool EbcDebugSession::Plant(uint64_t Address) {
  // Going on for an address already planted would save the BREAK itself as the original bytes and
  // lose the real ones.
  if (Planted.count(Address) != 0) return true;
  uint8_t Original[kBreakLength];
  if (!ReadRaw(Address, Original, kBreakLength)) return false;
  const uint8_t Break[kBreakLength] = {kBreakOpcode, kBreakpointCode};
  bool Written = MemoryFile >= 0 ? pwrite(MemoryFile, Break, kBreakLength, static_cast<off_t>(Address)) == kBreakLength
                                 : (std::memcpy(reinterpret_cast<void *>(Address), Break, kBreakLength), true);
  if (!Written) return false;
  // The first byte goes in the low half: bytes 12 34 are kept as 0x3412, and ReadMemory and Lift
  // unpack them in that order.
  Planted[Address] = static_cast<uint16_t>(Original[0] | Original[1] << 8);
  return true;
}

void EbcDebugSession::Lift(uint64_t Address) {
  auto P = Planted.find(Address);
  // A breakpoint that still waits in ReplantAt is not planted, so RemoveBreakpoint can come here
  // with nothing to lift.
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
    // OnSingleStep plants it once the instruction at Ip has run, and SetStepping keeps single step
    // on while this is set.
    ReplantAt = Address;
    return true;
  }
  if (!Plant(Address)) return false;
  UserBreaks.insert(Address);
  return true;
}

std::string EbcDebugSession::BreakpointRefusal(uint64_t Address, uint64_t Ip) const {
  if (Address == Ip || EntryBreaks.count(Address) != 0 || UserBreaks.count(Address) != 0) return "";
  if (ThunkEntries.count(Address) != 0) return "";
  if ((Address & 1) != 0) return "an odd address (EBC instructions start at even addresses)";
  const RegisteredImage *I = ImageAt(Address);
  if (I == nullptr) return "not in an EBC image";
  uint32_t Rva = static_cast<uint32_t>(Address - I->Base);
  int Section = I->SectionOf(Rva);
  if (Section < 0) return "outside the sections of " + I->Name;
  if (!I->Sections[static_cast<size_t>(Section)].Code) return "not code (a data section of " + I->Name + ")";
  // Instructions are walked from the label before Address in its section (else from the
  // section start) up to Address, which must be where one starts.
  uint32_t From = I->Sections[static_cast<size_t>(Section)].Start;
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
  // An entry breakpoint at the same address has not been reached yet and still needs its BREAK.
  if (EntryBreaks.count(Address) == 0) Lift(Address);
  if (ReplantAt == Address) ReplantAt = 0;
  return true;
}

void EbcDebugSession::Detach() {
  while (!Planted.empty()) Lift(Planted.begin()->first);
  UserBreaks.clear();
  EntryBreaks.clear();
  ThunkEntries.clear();
  CodeBlocks.clear();
  ReplantAt = 0;
  Detached = true;
}

// The callbacks that can stop call this after Stop, because the resume mode, the breakpoints and
// Detached may have changed during the stop.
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
  // Puts the trace lines out before the console takes over. Without a trace TraceOut is null, and
  // fflush then flushes all output streams.
  std::fflush(TraceOut);
  Debugger->Stop(Context, Why);
}

void EbcDebugSession::StopAtFault(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why) {
  if (!Debugging()) return;
  Stop(Context, Why);
  if (!Detached) std::fprintf(stdout, "the fault cannot be resumed: efihost ends\n");
  std::fflush(stdout);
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
  // A VM entry from native code leaves the return marker where R0 points; a CALLEX to
  // the thunk from EBC code leaves a return address there.
  uint64_t Return = 0;
  bool FromNative = ReadMemory(Context.R0, &Return, 8) && Return == kReturnMarker;
  if (FromNative) Executions[Context.R0] = Execution{};
  auto Entry = EntryBreaks.find(At);
  ArrivalStops = true;
  if (Entry != EntryBreaks.end()) {
    ArrivalReason = "entry point of " + Entry->second;
    EntryBreaks.erase(Entry);
  } else if (UserBreaks.count(At) != 0) {
    ArrivalReason = "breakpoint";
  } else {
    ArrivalReason =
        std::string(FromNative ? "entry from native code through a thunk into " : "call through a thunk into ") +
        Name(At);
    ArrivalStops = CatchEntries;
  }
  if (UserBreaks.count(At) != 0 || ThunkEntries.count(At) != 0) ReplantAt = At;
  Context.Flags |= kSingleStep;
}

void EbcDebugSession::OnSingleStep(EFI_SYSTEM_CONTEXT_EBC &Context) {
  Execution &Current = ExecutionOf(Context.R0);
  if (Arriving) {
    // Only the planted BREAK has run; Ip is on the restored instruction.
    Arriving = false;
    if (ArrivalStops) {
      Stop(Context, ArrivalReason);
    } else if (Debugger && !Detached && Debugger->Resume() == EbcDebugConsole::Mode::Step) {
      Stop(Context, "step (" + ArrivalReason + ")");
    }
  } else {
    const EFI_SYSTEM_CONTEXT_EBC &Before = Current.Before;
    bool HaveBefore = Current.HaveBefore;
    if (Tracer && Tracer->Active() && HaveBefore) {
      Tracer->Record(Before, Context);
      // The reason of the first failed write, named when the run ends.
      if (TraceErrno == 0 && std::ferror(TraceOut) != 0) TraceErrno = errno != 0 ? errno : EIO;
    }
    if (ReplantAt != 0) {
      if (UserBreaks.count(ReplantAt) != 0 || ThunkEntries.count(ReplantAt) != 0) Plant(ReplantAt);
      ReplantAt = 0;
    }
    if (StopAfterNext) {
      StopAfterNext = false;
      Stop(Context, "after the program's BREAK 3");
    } else if (Debugger && !Detached && Debugger->Resume() != EbcDebugConsole::Mode::Continue) {
      // The outermost RET leaves Ip on itself: the execution is over.
      bool Ended = HaveBefore && Before.Ip == Context.Ip && Disassemble(Context.Ip).Kind == ebcdis::Flow::Return;
      if (Ended || Debugger->StepDone(Context))
        Stop(Context, Ended ? "end of the execution (its outermost RET has run)" : "step");
    }
  }
  Current.Before = Context;
  Current.HaveBefore = true;
  SetStepping(Context);
}

EbcDebugSession::Execution &EbcDebugSession::ExecutionOf(uint64_t R0) {
  // Each execution runs on a VM stack of its own, below the entry frame's return slot.
  auto It = Executions.lower_bound(R0);
  if (It != Executions.end() && It->first - R0 < VM_STACK_SIZE) return It->second;
  return Executions[UINT64_MAX];
}

void EbcDebugSession::OnException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
  Stop(Context, ebcexceptions::ExceptionName(Type) + " (Ip as the VM holds it while raising)");
  SetStepping(Context);
}

bool EbcDebugSession::IsCallEndingAt(uint64_t ReturnAddress) const {
  // A CALL takes 2 bytes alone, 6 with a 32-bit immediate and 10 with a 64-bit one. The decoded
  // length must match too, so that the instruction ends exactly at ReturnAddress.
  for (unsigned Length : {2u, 6u, 10u}) {
    ebcdis::Instruction I = Disassemble(ReturnAddress - Length);
    if (I.Valid && I.Kind == ebcdis::Flow::Call && I.Length() == Length) return true;
  }
  return false;
}

std::vector<EbcFrame> EbcDebugSession::Backtrace(const EFI_SYSTEM_CONTEXT_EBC &Context) const {
  // The execution's own record, on the native stack above the callback, has the frame
  // pointer; without it the chain is searched for on the VM stack.
  EBC_VM_STATE State;
  if (FindVmState(U64(__builtin_frame_address(0)), kStateSearchBytes, State) && State.R[0] == Context.R0) {
    // Each return address lies below the frame pointer slot its CALL pushed, the same
    // chain EbcReturnAddresses follows; the slots are kept for frame selection.
    std::vector<EbcFrame> Frames = {{Context.Ip, State.FramePointer}};
    uint64_t Slot = State.FramePointer;
    for (unsigned Depth = 0; Depth < kMostFrames; Depth++) {
      uint64_t Saved = 0, Return = 0;
      if (!ReadMemory(Slot, &Saved, 8) || Saved == 0 || Saved <= Slot || Saved > State.ReturnSlotAddress + 8 ||
          !ReadMemory(Slot - 8, &Return, 8))
        break;
      Frames.push_back({Return, Slot});
      Slot = Saved;
    }
    return Frames;
  }
  return SearchBacktrace(Context);
}

std::vector<EbcFrame> EbcDebugSession::SearchBacktrace(const EFI_SYSTEM_CONTEXT_EBC &Context) const {
  std::vector<EbcFrame> Frames = {{Context.Ip, 0}};
  // The slot of the entry frame holds 0. Inside an execution whose entry was seen, the
  // chain must end at that slot; elsewhere at the first slot holding 0.
  uint64_t EntrySlot = 0;
  if (auto It = Executions.lower_bound(Context.R0);
      It != Executions.end() && It->first != UINT64_MAX && It->first - Context.R0 < VM_STACK_SIZE) {
    EntrySlot = It->first + 8;
  }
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

std::optional<uint64_t> EbcDebugSession::NativeCaller(const EFI_SYSTEM_CONTEXT_EBC &Context) const {
  for (uint64_t At = U64(__builtin_frame_address(0)); At < U64(__builtin_frame_address(0)) + kStateSearchBytes;
       At += 8) {
    uint64_t Word = 0;
    if (!ReadRaw(At, &Word, 8)) return std::nullopt;
    const RegisteredImage *I = ImageRegistry().At(Word);
    if (I == nullptr || I->Ebc || I->Interpreter || I->Unloaded || !I->IsCode(Word)) continue;
    uint8_t Before[6] = {};
    if (!ReadRaw(Word - 6, Before, sizeof Before)) continue;
    // call rel32 (E8), or call through a register or memory (FF /2).
    bool Call = Before[1] == 0xE8 || (Before[4] == 0xFF && (Before[5] & 0x38) == 0x10) ||
                (Before[3] == 0xFF && (Before[4] & 0x38) == 0x10) || (Before[0] == 0xFF && (Before[1] & 0x38) == 0x10);
    if (Call) return Word;
  }
  return std::nullopt;
}

}  // namespace hostfw
