/* Formatted output of UEFI programs: to ConOut, or into a caller's CHAR8 buffer. */
#include "Format.h"

/* Formats text by the UEFI conventions, to a console or into a buffer, and returns its full
   length. Console output goes through a temporary stream on the stack, which is flushed before the
   return because its pending text would be lost with the frame. */
UINTN EbcConsolePrint(EBC_STREAM_KIND Kind, CONST CHAR8 *Text, VA_LIST Arguments) {
  if (gEbcFlushStreams) gEbcFlushStreams();
  struct EBC_FILE Console;
  Console.Kind = (UINT8)Kind;
  Console.LineBuffered = FALSE;
  Console.Length = 0;
  EBC_OUTPUT Out = {&Console, FALSE, NULL, 0, 0};
  EbcFormat(&Out, Text, Arguments, TRUE);
  EbcStreamFlush(&Console);
  return Out.Count;
}

UINTN VPrint(CONST CHAR8 *Text, VA_LIST Arguments) { return EbcConsolePrint(EbcStreamOut, Text, Arguments); }

UINTN Print(CONST CHAR8 *Text, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Text);
  UINTN Count = VPrint(Text, Arguments);
  VA_END(Arguments);
  return Count;
}

UINTN SPrint(CHAR8 *Buffer, UINTN Size, CONST CHAR8 *Text, ...) {
  EBC_OUTPUT Out = {NULL, FALSE, Buffer, Size, 0};
  VA_LIST Arguments;
  VA_START(Arguments, Text);
  EbcFormat(&Out, Text, Arguments, TRUE);
  VA_END(Arguments);
  /* Size 4 and the text "hello" leave "hel" and a 0, and return 5. */
  if (Size) Buffer[Out.Count < Size ? Out.Count : Size - 1] = 0;
  return Out.Count;
}
