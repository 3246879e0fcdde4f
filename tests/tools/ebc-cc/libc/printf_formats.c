/* printf's integer, character, string and pointer conversions with every flag, width,
   precision and length modifier, against the host's printf. */
#include <inttypes.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const char *const kIntFormats[] = {
    "%d",   "%i",   "%5d",   "%-5d|",   "%05d",   "%+d",    "% d",  "%+5d",  "%-+5d|",  "% 05d",
    "%.3d", "%.0d", "%8.3d", "%-8.3d|", "%08.3d", "%+.2d",  "%u",   "%o",    "%#o",     "%#.0o",
    "%x",   "%#x",  "%X",    "%#X",     "%#08x",  "%#-8x|", "%.0x", "%#.0x", "%#10.4o", "%hd",
    "%hhd", "%hu",  "%hhu",  "%hx",     "%hhx",   "%hho",   "%c",   "%3c",   "%-3c|",   "%%%d%%",
};
static const int kInts[] = {0, 1, -1, 7, 42, -42, 255, 4096, 65535, 65536, -32768, 123456789, INT_MAX, INT_MIN};

static const char *const kLongFormats[] = {
    "%ld", "%lld", "%lu", "%llx", "%#llo", "%+ld", "%22lld", "%-22lld|", "%.20lld", "%jd", "%zd", "%td", "%lX",
};
static const long long kLongs[] = {0, 1, -1, 4294967296LL, -4294967297LL, LLONG_MAX, LLONG_MIN, 0x123456789ABCDEFLL};

static const char *const kStringFormats[] = {"%s", "%10s", "%-10s|", "%.3s", "%10.3s", "%-10.0s|", "%.10s", "%1s"};
static const char *const kStrings[] = {"", "a", "abc", "hello, world"};

int main(void) {
  for (size_t F = 0; F < sizeof(kIntFormats) / sizeof(kIntFormats[0]); ++F) {
    printf("%-8s", kIntFormats[F]);
    for (size_t V = 0; V < sizeof(kInts) / sizeof(kInts[0]); ++V) {
      /* %c of a control character or a byte above 0x7F is not text on both sides. */
      if (strchr(kIntFormats[F], 'c') && (kInts[V] < 32 || kInts[V] > 126)) continue;
      printf(" [");
      printf(kIntFormats[F], kInts[V]);
      printf("]");
    }
    printf("\n");
  }
  for (size_t F = 0; F < sizeof(kLongFormats) / sizeof(kLongFormats[0]); ++F) {
    printf("%-8s", kLongFormats[F]);
    for (size_t V = 0; V < sizeof(kLongs) / sizeof(kLongs[0]); ++V) {
      printf(" [");
      printf(kLongFormats[F], kLongs[V]);
      printf("]");
    }
    printf("\n");
  }
  for (size_t F = 0; F < sizeof(kStringFormats) / sizeof(kStringFormats[0]); ++F) {
    printf("%-8s", kStringFormats[F]);
    for (size_t V = 0; V < sizeof(kStrings) / sizeof(kStrings[0]); ++V)
      printf(" [%s]", ""), printf(kStringFormats[F], kStrings[V]);
    printf("\n");
  }
  /* '*' widths and precisions, negative ones included. */
  printf("[%*d] [%-*d] [%*d] [%.*d] [%.*d] [%*.*s] [%-*.*s]\n", 6, 12, 6, 12, -6, 12, 4, 12, -1, 12, 8, 2, "abcdef", 8,
         2, "abcdef");
  /* The fixed-width types through inttypes.h. */
  printf("%" PRId8 " %" PRIu16 " %" PRIx32 " %" PRId64 " %" PRIu64 " %" PRIXMAX " %" PRIdPTR "\n", (int8_t)-8,
         (uint16_t)65535, (uint32_t)0xDEADBEEF, (int64_t)INT64_MIN, (uint64_t)UINT64_MAX, (uintmax_t)0xABCDEF,
         (intptr_t)-77);
  /* %n counts what has been written so far, at every size. */
  int N = 0;
  signed char Hh = 0;
  short H = 0;
  long L = 0;
  long long Ll = 0;
  size_t Z = 0;
  printf("abc%n de%hhn f%hn gh%ln i%lln j%zn\n", &N, &Hh, &H, &L, &Ll, &Z);
  printf("%d %d %d %ld %lld %zu\n", N, Hh, H, L, Ll, Z);
  /* Null pointers, and the return values. */
  printf("[%p] [%10p] [%-10p|]\n", (void *)0, (void *)0, (void *)0);
  printf("[%s]\n", (char *)0);
  int Count = printf("%s %d\n", "twelve chars", 42);
  printf("printf returned %d\n", Count);
  return 0;
}
