#include "hostfw/EfiHostFaults.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "hostfw/EbcDebugSession.h"
#include "hostfw/EbcExceptionReporter.h"
#include "hostfw/EbcFaultReport.h"
#include "hostfw/EbcImageRegistry.h"
#include "hostfw/EbcVmStates.h"
#include "hostfw/PoolGuard.h"

namespace efihost {
namespace {

// How far above the faulting frame the interpreter's execution record may lie.
constexpr size_t kStateSearchBytes = 1 << 20;

hostfw::EbcDebugSession *Session = nullptr;
int FaultExit = 4;
int MemoryExit = 6;

[[noreturn]] void End(int Code) {
  if (Session != nullptr) Session->FinishTrace();
  std::fflush(nullptr);
  _exit(Code);
}

// The record of the innermost EBC execution above Sp, and its call stack.
bool FindExecution(uint64_t Sp, EBC_VM_STATE &State, std::vector<uint64_t> &Stack, bool &Entered) {
  if (!hostfw::FindVmState(Sp, kStateSearchBytes, State)) return false;
  Stack = hostfw::EbcCallStack(State, Entered);
  return true;
}

// A memory error's report on stderr, each line after "efihost: ".
void PutReport(const std::string &Report) {
  for (size_t At = 0; At < Report.size();) {
    size_t End = Report.find('\n', At);
    if (End == std::string::npos) End = Report.size();
    std::fprintf(stderr, "efihost: %s\n", Report.substr(At, End - At).c_str());
    At = End + 1;
  }
}

VOID EFIAPI ReportVmFault(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT SystemContext) {
  EFI_SYSTEM_CONTEXT_EBC &Context = *SystemContext.SystemContextEbc;
  EBC_VM_STATE State;
  std::vector<uint64_t> Stack;
  bool Entered = false;
  // The record is the one raising when its R0 is the context's.
  if (!FindExecution(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), State, Stack, Entered) ||
      State.R[0] != Context.R0) {
    Stack = {Context.Ip};
    Entered = false;
  }
  Stack[0] = Context.Ip;
  std::fflush(stdout);
  std::fputs(hostfw::FormatEbcFault(ebcexceptions::ExceptionName(Type), Context, Stack, Entered).c_str(), stderr);
  std::fprintf(stderr, "efihost: exit code %d\n", FaultExit);
  End(FaultExit);
}

}  // namespace

void SetFaultEnding(hostfw::EbcDebugSession *S, int FaultExitCode, int MemoryErrorExitCode) {
  Session = S;
  FaultExit = FaultExitCode;
  MemoryExit = MemoryErrorExitCode;
}

bool InstallVmFaultReport(EFI_DEBUG_SUPPORT_PROTOCOL *Support) {
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    Support->RegisterExceptionCallback(Support, 0, nullptr, Type);
    if (EFI_ERROR(Support->RegisterExceptionCallback(Support, 0, ReportVmFault, Type))) return false;
  }
  return true;
}

bool ReportEbcProcessorFault(const char *Signal, uint64_t FaultAddress, uint64_t Rip, uint64_t Sp, bool InEfihost,
                             const char *Header) {
  const hostfw::RegisteredImage *Host = hostfw::ImageRegistry().At(Rip);
  if (!InEfihost && (Host == nullptr || !Host->Interpreter)) return false;
  EBC_VM_STATE State;
  std::vector<uint64_t> Stack;
  bool Entered = false;
  if (!FindExecution(Sp, State, Stack, Entered)) return false;
  // Registers and the call stack come from the record; its Ip is the instruction that
  // runs, or for a fault in a service the CALLEX that called it.
  EFI_SYSTEM_CONTEXT_EBC Context = hostfw::ContextOf(State);
  char What[160];
  std::snprintf(What, sizeof(What), "%s (faulting address 0x%" PRIX64 ")%s", Signal, FaultAddress,
                InEfihost ? " in efihost's own code serving this call" : "");
  // An access in the guard page after a run of pages is an overrun: a memory error.
  std::string Overrun = hostfw::DescribeGuardPageAccess(FaultAddress);
  int Exit = Overrun.empty() ? FaultExit : MemoryExit;
  std::fflush(stdout);
  if (InEfihost) std::fprintf(stderr, "%s\n", Header);
  PutReport(Overrun);
  std::fputs(hostfw::FormatEbcFault(What, Context, Stack, Entered).c_str(), stderr);
  if (Host != nullptr) {
    std::fprintf(stderr, "efihost:   in the code of %s at offset 0x%" PRIX64 " (rip 0x%" PRIX64 ")\n",
                 Host->Name.c_str(), Rip - Host->Base, Rip);
  } else {
    std::fprintf(stderr, "efihost:   in efihost's own code (rip 0x%" PRIX64 ")\n", Rip);
  }
  std::fprintf(stderr, "efihost: exit code %d\n", Exit);
  std::fflush(stderr);
  if (Session != nullptr && Session->Debugging()) {
    Session->StopAtFault(
        Context, Overrun.empty() ? std::string("EBC fault: ") + What : Overrun.substr(0, Overrun.find(", caught")));
  }
  End(Exit);
}

void EndOnMemoryError(const std::string &Report) {
  std::fflush(stdout);
  PutReport(Report);
  std::fprintf(stderr, "efihost: exit code %d\n", MemoryExit);
  std::fflush(stderr);
  // Under the debugger the EBC code whose call found the error is shown first.
  EBC_VM_STATE State;
  if (Session != nullptr && Session->Debugging() &&
      hostfw::FindVmState(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)), kStateSearchBytes, State)) {
    EFI_SYSTEM_CONTEXT_EBC Context = hostfw::ContextOf(State);
    Session->StopAtFault(Context, "memory error: " + Report.substr(0, Report.find('\n')).substr(14));
  }
  End(MemoryExit);
}

}  // namespace efihost
