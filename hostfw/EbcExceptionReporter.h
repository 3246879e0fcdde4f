// efihost's --ebc-exceptions: the freestanding VM-exception reporter
// (platform/EbcExceptionReport.h) writing to a stdio stream, so that a faulting EBC
// application cannot hang the runner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/DebugSupport.h"

namespace ebcexceptions {

// "EXCEPT_EBC_BREAKPOINT", ..., or "exception type N" outside 0 to 10.
std::string ExceptionName(EFI_EXCEPTION_TYPE Type);

// Unregisters the callback of every exception type on DebugSupport and registers the
// reporter, which writes one line per exception to Out. EFI_SUCCESS, or the first
// failing status.
EFI_STATUS InstallReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, std::FILE *Out);

// The exceptions the reporter has printed since it was installed.
uint64_t ReportedExceptions();

}  // namespace ebcexceptions
