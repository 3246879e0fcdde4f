/* What Print and the printf family share: console streams and the formatter. */
#ifndef EBC_CC_LIB_FORMAT_H
#define EBC_CC_LIB_FORMAT_H

#include "EbcLib.h"

typedef enum { EbcStreamOut, EbcStreamErr, EbcStreamIn } EBC_STREAM_KIND;

/* A console stream: CHAR16 text waiting for OutputString, written when the buffer is
   full, at a line's end when LineBuffered, and on EbcStreamFlush. Bytes written as
   UTF-8 are decoded on the way ('?' for a malformed sequence). */
struct EBC_FILE {
  UINT8 Kind;
  BOOLEAN LineBuffered;
  BOOLEAN Error;
  BOOLEAN End;
  UINT8 Utf8Left; /* continuation bytes still expected */
  UINT32 Utf8Code;
  UINTN Length;
  CHAR16 Pending[128];
};

VOID EbcStreamPutChar16(struct EBC_FILE *Stream, CHAR16 C);
VOID EbcStreamPutByte(struct EBC_FILE *Stream, UINT8 Byte);
VOID EbcStreamFlush(struct EBC_FILE *Stream);

/* One conversion's flags, width and precision (-1 when none is given). */
typedef struct {
  BOOLEAN Left, Plus, Space, Alternate, Zero;
  INTN Width;
  INTN Precision;
} EBC_FORMAT_FIELD;

/* Where formatted text goes: a stream (bytes as UTF-8 when Utf8, else each a CHAR16),
   or Buffer of Size bytes; Count is the length of the text so far. Field is the
   formatter's (here rather than in its frame, where its address would keep every
   value of the formatter in memory). */
typedef struct {
  struct EBC_FILE *Stream;
  BOOLEAN Utf8;
  CHAR8 *Buffer;
  UINTN Size;
  UINTN Count;
  EBC_FORMAT_FIELD Field;
} EBC_OUTPUT;

/* C99 formatting of the integer conversions, %c %s %p %n %%; with Uefi, %s is a CHAR8
   and %S a CHAR16 string, %c a CHAR16 and %p 16 hex digits. An unknown or floating
   conversion consumes its argument and is written as it stands. */
VOID EbcFormat(EBC_OUTPUT *Out, CONST CHAR8 *Format, VA_LIST Arguments, BOOLEAN Uefi);

/* Print's formatting to ConOut (EbcStreamOut) or StdErr (EbcStreamErr), written at
   once, after what the C streams hold. */
UINTN EbcConsolePrint(EBC_STREAM_KIND Kind, CONST CHAR8 *Format, VA_LIST Arguments);

/* Set by the C streams once they hold text: writes what they hold. The start routine,
   exit and Print call it, so that output keeps its order. */
extern VOID (*gEbcFlushStreams)(VOID);

/* The start routine's report of VM exceptions (VmExceptions.c): registered before main
   runs, unregistered when the program ends, by whatever way it ends. */
VOID EbcStartExceptionReport(VOID);
VOID EbcEndExceptionReport(VOID);
extern VOID (*gEbcEndExceptionReport)(VOID);

/* Ends the image with Status through the boot services' Exit. */
_Noreturn VOID EbcExitImage(EFI_STATUS Status);

#endif
