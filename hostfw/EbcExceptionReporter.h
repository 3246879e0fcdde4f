// Replaces the bytecode driver's default exception callbacks (which halt the processor)
// by one that prints each VM exception and lets the VM go on, so that a faulting EBC
// application cannot hang a host runner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/DebugSupport.h"

namespace ebcexceptions {

// "EXCEPT_EBC_BREAKPOINT", ..., or "exception type N" outside 0 to 10.
std::string ExceptionName(EFI_EXCEPTION_TYPE Type);

// One line: the exception's name, Ip, R0 to R7 and Flags.
std::string FormatException(EFI_EXCEPTION_TYPE Type, const EFI_SYSTEM_CONTEXT_EBC &Context);

// Consecutive exceptions with the same type and the very same registers: the VM makes
// no progress (single-stepping a jump to itself, say). After this many the reporter ends
// the execution.
inline constexpr unsigned kStuckRepeatLimit = 64;

// Unregisters the callback of every exception type on DebugSupport and registers the
// reporter, which writes to Out. EFI_SUCCESS, or the first failing status.
EFI_STATUS InstallReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, std::FILE *Out);

}  // namespace ebcexceptions
