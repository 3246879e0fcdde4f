// A VM-exception reporter for EBC code, in place of the interpreter's default exception
// callbacks (which halt the processor): it prints each exception as one line and lets
// the VM go on, so that a faulting EBC application ends instead of hanging its runner.
// Freestanding, for the firmware applications and the emulated core alike; the line
// goes to an output function of the caller's.
#pragma once

#include "platform/DebugSupport.h"

// Room for one line of FormatEbcException with its NUL, whatever the values.
#define EBC_EXCEPTION_LINE_SIZE 288
// Room for any name of FormatEbcExceptionName with its NUL.
#define EBC_EXCEPTION_NAME_SIZE 40

// Consecutive exceptions of one type with the very same registers: the VM makes no
// progress (single-stepping a jump to itself, say). After this many the reporter ends
// the execution.
#define EBC_STUCK_REPEAT_LIMIT 64

// Writes Type's UEFI name ("EXCEPT_EBC_BREAKPOINT"), or "exception type N" outside 0 to
// MAX_EBC_EXCEPTION, into Name (Size bytes, cut to fit, always NUL-terminated).
VOID FormatEbcExceptionName(CHAR8 *Name, UINTN Size, EFI_EXCEPTION_TYPE Type);

// Writes the report of one exception into Line (Size bytes, cut to fit, always
// NUL-terminated): "EBC NAME at Ip 0x...: R0=0x... R1=0x... ... R7=0x... Flags=0x...",
// each value in hexadecimal capitals without leading zeros.
VOID FormatEbcException(CHAR8 *Line, UINTN Size, EFI_EXCEPTION_TYPE Type, const EFI_SYSTEM_CONTEXT_EBC *Context);

// Takes one line of the reporter's, without its line end.
typedef VOID (*EBC_EXCEPTION_OUTPUT)(const CHAR8 *Line);

// Empties the slot of every exception type on DebugSupport and puts the reporter in it,
// writing through Output, and starts the count of reported exceptions at zero. Returns
// EFI_SUCCESS, or the first failing status of RegisterExceptionCallback.
EFI_STATUS InstallEbcExceptionReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport, EBC_EXCEPTION_OUTPUT Output);

// Empties the slot of every exception type on DebugSupport, for a reporter whose code
// goes away (an application's image, freed when it returns). A fatal exception still
// ends its execution with the slots empty.
VOID RemoveEbcExceptionReporter(EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport);

// The exceptions reported since InstallEbcExceptionReporter.
UINTN EbcExceptionsReported();
