// efihost's report of a processor fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) raised in the
// code of a loaded image: the image, the offset in it, the faulting address and the
// registers go to stderr, then the process ends with the given exit code. A fault in the
// runner's own code while it serves an image's call (a bad pointer the image passed) is
// reported the same way, naming the images on the stack above it. Any other fault goes
// to the handler that was there before, the sanitizers' under the sanitize preset, or the
// default action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace efihost {

// Installs the handlers, on an alternate signal stack so that a stack overflow in an
// image is reported too.
void InstallImageCrashReport(int ExitCode);

// Asked first about a fault in an image's code or in efihost's own code: it reports the
// fault in EBC terms and ends the run when EBC code is behind it, else returns false.
using EbcFaultHook = bool (*)(const char *Signal, uint64_t FaultAddress, uint64_t Rip, uint64_t Sp, bool InEfihost,
                              const char *Header);
void SetEbcFaultHook(EbcFaultHook Hook);

// Adds an image's mapped range to those the report knows; Name is copied.
void NoteImageRange(const std::string &Name, const uint8_t *Base, size_t Size);

}  // namespace efihost
