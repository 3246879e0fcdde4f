/* sprintf, snprintf and the v family: truncation, the returned length, NUL termination. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Prints what the sprintf family returns and what it leaves in the buffer. main formats one text
   into growing sizes, then goes through Join, which bounds the output by Size, and Report, which
   walks one argument list twice. Plain stream calls follow, ending with a read that meets the end
   of input. */
static int Join(char *Buffer, size_t Size, const char *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  int Length = vsnprintf(Buffer, Size, Format, Arguments);
  va_end(Arguments);
  return Length;
}

static void Report(const char *Format, ...) {
  va_list Arguments, Copy;
  va_start(Arguments, Format);
  /* vsprintf uses up Arguments, so the copy for vprintf has to be taken before that call. */
  va_copy(Copy, Arguments);
  char Line[64];
  int Length = vsprintf(Line, Format, Arguments);
  printf("vsprintf %d [%s] / vprintf [", Length, Line);
  vprintf(Format, Copy);
  printf("]\n");
  va_end(Copy);
  va_end(Arguments);
}

int main(void) {
  static const size_t kSizes[] = {0, 1, 2, 5, 11, 12, 13, 40};
  for (size_t I = 0; I < sizeof(kSizes) / sizeof(kSizes[0]); ++I) {
    char Buffer[48];
    memset(Buffer, '#', sizeof(Buffer));
    int Length = snprintf(Buffer, kSizes[I], "%s=%05d", "answer", 42);
    /* answer=00042 has 12 characters, so size 12 still cuts it to 11 and 13 is the first that
       fits. Size 0 writes no terminator, so strlen must not run there. */
    printf("size %2zu: returned %d, buffer [%.*s], byte after %d\n", kSizes[I], Length,
           kSizes[I] ? (int)strlen(Buffer) : 0, kSizes[I] ? Buffer : "", kSizes[I] < 48 ? Buffer[kSizes[I]] : 0);
  }
  char Text[80];
  int Length = sprintf(Text, "%d-%x-%o-%c-%s", -5, 0xBEEFu, 8u, 'q', "end");
  printf("sprintf %d [%s]\n", Length, Text);
  /* Returns the full length 13 although only one|two|t and the terminator fit. */
  Length = Join(Text, 10, "%s|%s|%s", "one", "two", "three");
  printf("vsnprintf %d [%s]\n", Length, Text);
  Length = snprintf(NULL, 0, "%lld", -9223372036854775807LL - 1);
  printf("length only %d\n", Length);
  Report("%s %+d %#x", "va", 7, 255u);
  fprintf(stdout, "fprintf to stdout %d\n", 1);
  fprintf(stderr, "fprintf to stderr %d\n", 2);
  fputs("fputs to stderr\n", stderr);
  fputs("fputs", stdout);
  fputc('!', stdout);
  putchar('\n');
  puts("puts adds a line break");
  fwrite("fwrite\n", 1, 7, stdout);
  fflush(stdout);
  /* Both sides run with no input. */
  int C = getchar();
  printf("getchar %d, end of input %d\n", C, C == EOF && feof(stdin));
  return 0;
}
