/* Standard output of ebc-cc programs: stdout is ConOut (line-buffered), stderr is
   StdErr (written at the end of each call), stdin reads keys from ConIn. The printf
   family has C99 semantics for every integer conversion, flag, width, precision and
   length modifier; floating conversions are refused when the program is compiled. */
#ifndef EBC_CC_LIBC_STDIO_H
#define EBC_CC_LIBC_STDIO_H

#include <stdarg.h>
#include <stddef.h>

typedef struct EBC_FILE FILE;
extern FILE __ebc_stdin, __ebc_stdout, __ebc_stderr;
#define stdin (&__ebc_stdin)
#define stdout (&__ebc_stdout)
#define stderr (&__ebc_stderr)

#define EOF (-1)
#define BUFSIZ 128

#define __EBC_PRINTF(Format, First) __attribute__((format(printf, Format, First)))

int printf(const char *restrict Format, ...) __EBC_PRINTF(1, 2);
int fprintf(FILE *restrict Stream, const char *restrict Format, ...) __EBC_PRINTF(2, 3);
int sprintf(char *restrict Buffer, const char *restrict Format, ...) __EBC_PRINTF(2, 3);
int snprintf(char *restrict Buffer, size_t Size, const char *restrict Format, ...) __EBC_PRINTF(3, 4);
int vprintf(const char *restrict Format, va_list Arguments) __EBC_PRINTF(1, 0);
int vfprintf(FILE *restrict Stream, const char *restrict Format, va_list Arguments) __EBC_PRINTF(2, 0);
int vsprintf(char *restrict Buffer, const char *restrict Format, va_list Arguments) __EBC_PRINTF(2, 0);
int vsnprintf(char *restrict Buffer, size_t Size, const char *restrict Format, va_list Arguments) __EBC_PRINTF(3, 0);

int fputc(int C, FILE *Stream);
int putc(int C, FILE *Stream);
int putchar(int C);
int fputs(const char *restrict String, FILE *restrict Stream);
int puts(const char *String);
size_t fwrite(const void *restrict Data, size_t Size, size_t Count, FILE *restrict Stream);
int fflush(FILE *Stream);
void perror(const char *Prefix);

/* A key from ConIn, waiting for one; '\r' reads as '\n'. EOF where there is no ConIn. */
int fgetc(FILE *Stream);
int getc(FILE *Stream);
int getchar(void);
int ferror(FILE *Stream);
int feof(FILE *Stream);

#endif
