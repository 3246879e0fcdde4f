// How efihost ends a run on a fault in EBC code or a memory error: the report on stderr
// (EbcFaultReport.h, PoolGuard.h), the trace flushed, the debugger given the fault first
// under --ebc-debug, then the exit code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DebugSupport.h"

namespace hostfw {
class EbcDebugSession;
}

namespace efihost {

// Session may be null; the exit codes of a fault and of a memory error.
void SetFaultEnding(hostfw::EbcDebugSession *Session, int FaultExitCode, int MemoryErrorExitCode);

// Replaces the VM's default exception callbacks (which halt the VM for good) by the fault
// report, for every exception type; false when one cannot be registered.
bool InstallVmFaultReport(EFI_DEBUG_SUPPORT_PROTOCOL *Support);

// The crash handler's question for a processor fault raised in the interpreter's code
// (InEfihost false) or in efihost's own code: when an EBC execution is in progress on the
// native stack above Sp, the fault is reported in its terms and the run ends; false
// otherwise. Header is the handler's first line for a fault in efihost's own code.
bool ReportEbcProcessorFault(const char *Signal, uint64_t FaultAddress, uint64_t Rip, uint64_t Sp, bool InEfihost,
                             const char *Header);

// Prints a memory error's report, each line after "efihost: ", and ends the run.
[[noreturn]] void EndOnMemoryError(const std::string &Report);

}  // namespace efihost
