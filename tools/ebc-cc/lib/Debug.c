/* DEBUG and ASSERT: messages on StdErr that name the file and line. */
#include "Format.h"

UINTN EbcDebugPrint(CONST CHAR8 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  UINTN Count = EbcConsolePrint(EbcStreamErr, Format, Arguments);
  VA_END(Arguments);
  return Count;
}

VOID EbcDebugLocation(CONST CHAR8 *File, UINTN Line) { EbcDebugPrint("%s:%u: ", File, (UINT32)Line); }

_Noreturn VOID EbcAssertFailed(CONST CHAR8 *File, UINTN Line, CONST CHAR8 *Condition) {
  EbcDebugPrint("%s:%u: ASSERT failed: %s\n", File, (UINT32)Line, Condition);
  if (gBS) EbcExitImage(EFI_ABORTED);
  for (;;) {}
}
