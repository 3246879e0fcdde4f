/* Console streams: CHAR16 text gathered for OutputString. */
#include "Format.h"

/* Null until it is set, so a caller tests it first, as the exception report does before its own
   output. */
VOID (*gEbcFlushStreams)(VOID);

VOID EbcStreamFlush(struct EBC_FILE *Stream) {
  if (!Stream->Length) return;
  Stream->Pending[Stream->Length] = 0;
  /* Emptied before the output is tried, so text that cannot be written is dropped and Error is
     what remains of it. */
  Stream->Length = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = NULL;
  if (gST) Console = Stream->Kind == EbcStreamErr && gST->StdErr ? gST->StdErr : gST->ConOut;
  if (!Console || EFI_ERROR(Console->OutputString(Console, Stream->Pending))) Stream->Error = TRUE;
}

VOID EbcStreamPutChar16(struct EBC_FILE *Stream, CHAR16 C) {
  /* OutputString ends at a NUL: one written goes, and what came before it stays. */
  if (!C) return;
  /* Room for "\r\n" and the terminating NUL. */
  if (Stream->Length + 3 > ARRAY_SIZE(Stream->Pending)) EbcStreamFlush(Stream);
  if (C == '\n') Stream->Pending[Stream->Length++] = '\r';
  Stream->Pending[Stream->Length++] = C;
  if (C == '\n' && Stream->LineBuffered) EbcStreamFlush(Stream);
}

VOID EbcStreamPutByte(struct EBC_FILE *Stream, UINT8 Byte) {
  if (Stream->Utf8Left && (Byte & 0xC0) == 0x80) {
    /* Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC, put out at the
       third byte. A code past 0xFFFF becomes one '?'. */
    Stream->Utf8Code = Stream->Utf8Code << 6 | (Byte & 0x3F);
    if (--Stream->Utf8Left == 0)
      EbcStreamPutChar16(Stream, Stream->Utf8Code < 0x10000 ? (CHAR16)Stream->Utf8Code : '?');
    return;
  }
  /* A sequence cut short yields one '?', and the byte that broke it is then decoded afresh. */
  if (Stream->Utf8Left) {
    Stream->Utf8Left = 0;
    EbcStreamPutChar16(Stream, '?');
  }
  if (Byte < 0x80) {
    EbcStreamPutChar16(Stream, Byte);
  } else if (Byte >= 0xC2 && Byte < 0xF5) {
    Stream->Utf8Left = Byte < 0xE0 ? 1 : Byte < 0xF0 ? 2 : 3;
    Stream->Utf8Code = Byte & (0x3F >> Stream->Utf8Left);
  } else {
    EbcStreamPutChar16(Stream, '?');
  }
}
