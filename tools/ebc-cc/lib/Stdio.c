/* The C streams: stdout on ConOut (line-buffered), stderr on StdErr (written at the end
   of each call), stdin from ConIn; the printf family over the shared formatter. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "Format.h"

/* Carries the C input and output calls on three static streams. Stream output goes through
   vfprintf or fwrite, which both finish in Written, where the exit flush is installed and a
   stream's error becomes EOF. The buffer printers bypass the streams and format straight into
   memory through vsnprintf. Input comes through fgetc, one key at a time and without echo. */
FILE __ebc_stdin = {EbcStreamIn, FALSE, FALSE, FALSE, 0, 0, 0, {0}};
FILE __ebc_stdout = {EbcStreamOut, TRUE, FALSE, FALSE, 0, 0, 0, {0}};
FILE __ebc_stderr = {EbcStreamErr, FALSE, FALSE, FALSE, 0, 0, 0, {0}};

static VOID FlushAll(VOID) {
  EbcStreamFlush(stdout);
  EbcStreamFlush(stderr);
}

/* Called after text went into Stream: the first use arranges the flush at the
   program's end, and stderr keeps nothing back. */
static int Written(FILE *Stream, int Result) {
  gEbcFlushStreams = FlushAll;
  /* The flush precedes the test of Error, so a failure it records shows in this call's result. */
  if (Stream == stderr) EbcStreamFlush(Stream);
  return Stream->Error ? EOF : Result;
}

int vfprintf(FILE *restrict Stream, const char *restrict Format, va_list Arguments) {
  if (Stream->Kind == EbcStreamIn) return EOF;
  /* With Utf8 set, the bytes of the format and of %s strings are decoded as UTF-8 on their way to
     the console. */
  EBC_OUTPUT Out = {Stream, TRUE, NULL, 0, 0};
  EbcFormat(&Out, Format, Arguments, FALSE);
  return Written(Stream, (int)Out.Count);
}

int vprintf(const char *restrict Format, va_list Arguments) { return vfprintf(stdout, Format, Arguments); }

/* Returns the length of the whole text even when it was cut, so a result of Size or more means
   truncation. With Size 0 Buffer is not touched, which lets a caller measure first. */
int vsnprintf(char *restrict Buffer, size_t Size, const char *restrict Format, va_list Arguments) {
  EBC_OUTPUT Out = {NULL, FALSE, Buffer, Size, 0};
  EbcFormat(&Out, Format, Arguments, FALSE);
  if (Size) Buffer[Out.Count < Size ? Out.Count : Size - 1] = 0;
  return (int)Out.Count;
}

int vsprintf(char *restrict Buffer, const char *restrict Format, va_list Arguments) {
  /* The largest size stands for no limit: Buffer must have room for the whole text and its final
     0. */
  return vsnprintf(Buffer, (size_t)-1, Format, Arguments);
}

int printf(const char *restrict Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  int Count = vfprintf(stdout, Format, Arguments);
  va_end(Arguments);
  return Count;
}

int fprintf(FILE *restrict Stream, const char *restrict Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  int Count = vfprintf(Stream, Format, Arguments);
  va_end(Arguments);
  return Count;
}

int sprintf(char *restrict Buffer, const char *restrict Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  int Count = vsnprintf(Buffer, (size_t)-1, Format, Arguments);
  va_end(Arguments);
  return Count;
}

int snprintf(char *restrict Buffer, size_t Size, const char *restrict Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  int Count = vsnprintf(Buffer, Size, Format, Arguments);
  va_end(Arguments);
  return Count;
}

size_t fwrite(const void *restrict Data, size_t Size, size_t Count, FILE *restrict Stream) {
  if (Stream->Kind == EbcStreamIn || !Size) return 0;
  const UINT8 *Bytes = Data;
  for (size_t I = 0; I < Size * Count; ++I) EbcStreamPutByte(Stream, Bytes[I]);
  /* An error makes the whole call count as 0 elements, even if some bytes were already taken. */
  return Written(Stream, 0) == EOF ? 0 : Count;
}

int fputc(int C, FILE *Stream) {
  UINT8 Byte = (UINT8)C;
  /* Returning the unsigned byte keeps a written 0xFF (255) distinct from EOF. */
  return fwrite(&Byte, 1, 1, Stream) ? Byte : EOF;
}

int putc(int C, FILE *Stream) { return fputc(C, Stream); }
int putchar(int C) { return fputc(C, stdout); }

int fputs(const char *restrict String, FILE *restrict Stream) {
  size_t Length = strlen(String);
  return fwrite(String, 1, Length, Stream) == Length || !Length ? 0 : EOF;
}

int puts(const char *String) { return fputs(String, stdout) == EOF || fputc('\n', stdout) == EOF ? EOF : 0; }

int fflush(FILE *Stream) {
  if (!Stream) {
    FlushAll();
    /* Without a Stream, an error on either output stream makes the result EOF. */
    return stdout->Error || stderr->Error ? EOF : 0;
  }
  EbcStreamFlush(Stream);
  return Stream->Error ? EOF : 0;
}

int ferror(FILE *Stream) { return Stream->Error; }
int feof(FILE *Stream) { return Stream->End; }

int fgetc(FILE *Stream) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = gST ? gST->ConIn : NULL;
  if (Stream->Kind != EbcStreamIn || !Input) {
    Stream->End = TRUE;
    return EOF;
  }
  /* Shows a prompt that has no line end before the wait for a key. */
  fflush(stdout);
  for (;;) {
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = Input->ReadKeyStroke(Input, &Key);
    if (Status == EFI_NOT_READY && Input->WaitForKey) {
      UINTN Index;
      /* After a successful wait the key is read again. If the wait fails, Status is still
         EFI_NOT_READY, an error, so the input ends below instead of spinning. */
      if (!EFI_ERROR(gBS->WaitForEvent(1, &Input->WaitForKey, &Index))) continue;
    }
    if (EFI_ERROR(Status)) {
      Stream->End = TRUE;
      return EOF;
    }
    /* Keys without a character (the arrows ...) are skipped. */
    if (Key.UnicodeChar == '\r') return '\n';
    /* Characters from 0x100 up are skipped too, so a returned key is between 1 and 255 and never
       looks like EOF. */
    if (Key.UnicodeChar && Key.UnicodeChar < 0x100) return Key.UnicodeChar;
  }
}

int getc(FILE *Stream) { return fgetc(Stream); }
int getchar(void) { return fgetc(stdin); }

void perror(const char *Prefix) {
  if (Prefix && *Prefix) fprintf(stderr, "%s: ", Prefix);
  fprintf(stderr, "%s\n", strerror(errno));
}
