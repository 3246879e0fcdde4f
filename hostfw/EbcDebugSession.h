// EBC tracing and debugging in efihost, on the EBC interpreter driver as loaded (not a
// host build of it), through what a debugger has: EFI_DEBUG_SUPPORT_PROTOCOL exception
// callbacks, the single-step bit of Flags, and a BREAK 3 planted over an instruction and
// restored before it runs.
//
// Before an EBC image starts, a BREAK 3 goes over its entry point; every EBC function that
// native code can call through a thunk gets one too, for as long as the session lasts:
// the thunks are found in the code pool as the interpreter makes them (their code holds
// the EBC entry point), so that protocol members, notifications and Unload functions
// entered later are traced and debugged like entry points. When the VM reaches it
// the breakpoint callback puts the original bytes back and moves Ip back by the BREAK's own
// length, so that execution goes on with the real instruction; single step is set where the
// tracer (every instruction), the debugger (step, next) or a breakpoint to plant again
// after its instruction needs it. Each single-step exception then follows one executed
// instruction, with its registers before and after.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostfw/EbcImageRegistry.h"
#include "hostfw/Firmware.h"
#include "platform/DebugSupport.h"
#include "tools/ebc-dis/EbcDisassembler.h"

namespace hostfw {

struct EbcDebugOptions {
  bool Trace = false;
  std::string TraceFile;    // empty: standard error
  uint64_t TraceLimit = 0;  // 0: no limit
  bool Debug = false;
  // --ebc-symbols: (IMAGE, MAP), IMAGE empty for the application.
  std::vector<std::pair<std::string, std::string>> Symbols;

  bool Any() const { return Trace || Debug; }
  // Takes Arg when it is one of these options, with its value from Next where it has one.
  // False for any other argument; Error is set for a bad value.
  bool Accept(const std::string &Arg, const std::function<std::string()> &Next, std::string &Error);
  // What is wrong with the options together, or "".
  std::string Check() const;
};

// The lines of efihost --help for these options.
extern const char kEbcDebugUsage[];

class EbcTracer;
class EbcDebugConsole;

// One frame of a backtrace: where it is, and a frame pointer slot (0 when not known): for
// the innermost frame the one its own CALL pushed, for the others the one the CALL out of
// the frame pushed, which lies 8 bytes below that frame's R0 at the call.
struct EbcFrame {
  uint64_t Ip = 0;
  uint64_t FramePointer = 0;
};

class EbcDebugSession {
 public:
  // Opens the trace file and reads the symbols map; Error names what failed.
  EbcDebugSession(Firmware &Fw, const EbcDebugOptions &Options, std::string &Error);
  ~EbcDebugSession();
  EbcDebugSession(const EbcDebugSession &) = delete;
  EbcDebugSession &operator=(const EbcDebugSession &) = delete;

  // Registers the callbacks once a driver has published EBC debug support: single step
  // and breakpoint, and with the debugger every other exception type too. True once
  // attached.
  bool Attach();
  // Called before Image starts: an EBC image gets its entry breakpoint. False, with
  // Error, for an EBC image when no debug support is attached.
  bool BeforeStart(EFI_HANDLE Image, std::string &Error);
  // The image at [Base, Base + Size) is being unloaded: its breakpoints go with it, so that
  // nothing is written back over an image loaded there later.
  void ForgetImage(uint64_t Base, uint64_t Size);
  // A code pool block has been allocated: it may become a thunk.
  void NoteCodeBlock(uint64_t Address, size_t Size);
  // Plants an entry breakpoint at the EBC function of each new thunk (at each service call).
  void FindThunks();
  // With On, the debugger stops at every entry through a thunk, not only at breakpoints.
  void CatchThunkEntries(bool On) { CatchEntries = On; }
  bool CatchingThunkEntries() const { return CatchEntries; }
  // The debugger takes over at a fault that cannot be resumed (a processor fault in EBC
  // code); returns when the user lets the program go on, which ends the run.
  void StopAtFault(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why);
  bool Debugging() const { return Debugger != nullptr && !Detached; }

  // --- services for the tracer and the debugger ---
  // "label+0x4" from the image's symbols map, "file.efi+0x1C4" inside an EBC image
  // without one, or "".
  std::string Name(uint64_t Address) const;
  // A label of any loaded EBC image, label+N, FILE.efi+N, or a number; nullopt when it
  // names nothing.
  std::optional<uint64_t> Resolve(const std::string &Text) const;
  // The instruction at Address, targets named as Name() does.
  ebcdis::Instruction Disassemble(uint64_t Address) const;
  // Process memory that may not be mapped: false instead of a fault. Planted breakpoints
  // read as the bytes they cover.
  bool ReadMemory(uint64_t Address, void *Out, size_t Size) const;
  // Writes the program's data (set var); false when the memory cannot be written.
  bool WriteMemory(uint64_t Address, const void *Data, size_t Size);
  // A breakpoint at Address from now on; Ip is where execution stands (a breakpoint there
  // is planted once its instruction has run). False when the memory cannot be written.
  bool AddBreakpoint(uint64_t Address, uint64_t Ip);
  // Why no breakpoint may go at Address (an odd address, outside the image's code
  // sections, not an instruction start), or an empty string: a BREAK 3 over data or over
  // the middle of an instruction would corrupt the program instead of stopping it.
  std::string BreakpointRefusal(uint64_t Address, uint64_t Ip) const;
  // The trace file's write error ("FILE: cannot write the trace: reason"), or an empty
  // string; the trace is flushed first.
  std::string FinishTrace();
  bool RemoveBreakpoint(uint64_t Address);
  const std::set<uint64_t> &Breakpoints() const { return UserBreaks; }
  // The frames from Context outwards, found through the saved frame pointers on the VM stack.
  std::vector<EbcFrame> Backtrace(const EFI_SYSTEM_CONTEXT_EBC &Context) const;
  // The return address into the native code that entered this execution through a
  // thunk: the first word above the interpreter's frames that follows a call in a loaded
  // native image other than the interpreter; nullopt when none is found.
  std::optional<uint64_t> NativeCaller(const EFI_SYSTEM_CONTEXT_EBC &Context) const;
  // Takes every breakpoint out and stops stepping: the program runs on by itself.
  void Detach();

  // --- the exception callbacks (through a static trampoline) ---
  void OnBreakpoint(EFI_SYSTEM_CONTEXT_EBC &Context);
  void OnSingleStep(EFI_SYSTEM_CONTEXT_EBC &Context);
  void OnException(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context);

 private:
  // What the tracer and the debugger keep per execution (each on its own VM stack).
  struct Execution {
    EFI_SYSTEM_CONTEXT_EBC Before{};  // the registers before the instruction that runs
    bool HaveBefore = false;
  };
  // The execution whose stack holds R0: the first entry frame at or above it.
  Execution &ExecutionOf(uint64_t R0);
  std::vector<EbcFrame> SearchBacktrace(const EFI_SYSTEM_CONTEXT_EBC &Context) const;
  bool ReadRaw(uint64_t Address, void *Out, size_t Size) const;
  // The loaded EBC image holding Address, or null.
  const RegisteredImage *ImageAt(uint64_t Address) const;
  bool Plant(uint64_t Address);
  void Lift(uint64_t Address);
  // Sets or clears single step in Context for what is still wanted.
  void SetStepping(EFI_SYSTEM_CONTEXT_EBC &Context);
  // The debugger takes over at Context; a no-op without one.
  void Stop(EFI_SYSTEM_CONTEXT_EBC &Context, const std::string &Why);
  bool IsCallEndingAt(uint64_t ReturnAddress) const;

  Firmware &Fw;
  EFI_DEBUG_SUPPORT_PROTOCOL *Support = nullptr;
  int MemoryFile = -1;  // /proc/self/mem
  std::FILE *TraceOut = nullptr;
  bool OwnTraceOut = false;
  std::string TraceFile;
  int TraceErrno = 0;
  std::unique_ptr<EbcTracer> Tracer;
  std::unique_ptr<EbcDebugConsole> Debugger;

  std::map<uint64_t, uint16_t> Planted;         // address -> the two bytes the BREAK 3 covers
  std::map<uint64_t, std::string> EntryBreaks;  // address -> image name, until reached
  std::set<uint64_t> UserBreaks;
  std::set<uint64_t> ThunkEntries;   // EBC functions that thunks lead to: planted for good
  std::vector<uint64_t> CodeBlocks;  // code pool blocks of a thunk's size, not yet looked at
  bool CatchEntries = false;

  // The planted BREAK just completed: the next single step arrives before anything ran.
  bool Arriving = false;
  bool ArrivalStops = false;
  std::string ArrivalReason;
  bool StopAfterNext = false;  // the program's own BREAK 3: stop once it has completed
  uint64_t ReplantAt = 0;      // a breakpoint lifted to run its instruction
  // By the return slot of each entry frame from native code seen (UINT64_MAX: executions
  // entered unseen).
  std::map<uint64_t, Execution> Executions;
  bool Detached = false;
};

}  // namespace hostfw
