/*
 * Connects the freestanding exception reporter to a stdio stream: InstallReporter stores the
 * stream in a file-wide variable, from which PrintLine, called with nothing but the text, takes
 * it.
 */
#include "hostfw/EbcExceptionReporter.h"

#include "platform/EbcExceptionReport.h"

namespace ebcexceptions {
namespace {

std::FILE *Output = stderr;

VOID PrintLine(const CHAR8 *Line) { std::fprintf(Output, "%s\n", Line); }

}  // namespace

std::string ExceptionName(EFI_EXCEPTION_TYPE Type) {
  CHAR8 Name[EBC_EXCEPTION_NAME_SIZE];
  FormatEbcExceptionName(Name, sizeof(Name), Type);
  return Name;
}

EFI_STATUS InstallReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, std::FILE *Out) {
  // Set before the registration, so that the first exception already prints to Out.
  Output = Out;
  return InstallEbcExceptionReporter(DebugSupport, PrintLine);
}

uint64_t ReportedExceptions() { return EbcExceptionsReported(); }

}  // namespace ebcexceptions
