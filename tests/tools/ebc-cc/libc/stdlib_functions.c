/* stdlib.h: number conversion with its end pointers and errno, the heap, sorting,
   searching and integer arithmetic. */
#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs the stdlib.h, inttypes.h and ctype.h functions over fixed tables and prints each result.
   main goes from number parsing to sorting and searching, then the heap, division and character
   classes. RECORD pairs a sort key with a name that shows where each element went, and ByKey and
   ByInt are the orders handed to qsort and bsearch. Values is filled, sorted and then searched, in
   that order, because bsearch needs the order that ByInt produced. */
typedef struct {
  int Key;
  char Name[8];
} RECORD;

/* The difference of the two comparisons is -1, 0 or 1 and cannot overflow as subtracting the keys
   could. */
static int ByKey(const void *A, const void *B) {
  const RECORD *X = A, *Y = B;
  return (X->Key > Y->Key) - (X->Key < Y->Key);
}

static int ByInt(const void *A, const void *B) {
  int X = *(const int *)A, Y = *(const int *)B;
  return (X > Y) - (X < Y);
}

int main(void) {
  static const char *const kNumbers[] = {"0",
                                         "42",
                                         "  -17abc",
                                         "+9",
                                         "0x1F",
                                         "0X",
                                         "017",
                                         "019",
                                         "zz",
                                         "",
                                         "   ",
                                         "-0",
                                         "1e5",
                                         "0x",
                                         "9223372036854775807",
                                         "9223372036854775808",
                                         "-9223372036854775808",
                                         "-9223372036854775809",
                                         "18446744073709551615",
                                         "18446744073709551616",
                                         "-1",
                                         "\t\n 12"};
  static const int kBases[] = {0, 10, 16, 8, 36, 2};
  for (size_t I = 0; I < sizeof(kNumbers) / sizeof(kNumbers[0]); ++I) {
    for (size_t B = 0; B < sizeof(kBases) / sizeof(kBases[0]); ++B) {
      char *End;
      /* The conversions set errno on failure but do not clear it on success, so a stale ERANGE
         would otherwise show up in the next row. */
      errno = 0;
      long long Signed = strtoll(kNumbers[I], &End, kBases[B]);
      int SignedErrno = errno;
      /* Taken now because strtoull below overwrites End. For "  -17abc" in base 10 it is 5: two
         blanks, the sign and two digits. */
      long SignedEnd = End - kNumbers[I];
      errno = 0;
      unsigned long long Unsigned = strtoull(kNumbers[I], &End, kBases[B]);
      printf("[%s] base %d: %lld end %ld errno %d; %llu end %ld errno %d\n", kNumbers[I], kBases[B], Signed, SignedEnd,
             SignedErrno, Unsigned, (long)(End - kNumbers[I]), errno);
    }
    errno = 0;
    long Long = strtol(kNumbers[I], NULL, 0);
    unsigned long ULong = strtoul(kNumbers[I], NULL, 0);
    printf("  strtol %ld strtoul %lu atoi %d atol %ld atoll %lld errno %d\n", Long, ULong, atoi(kNumbers[I]),
           atol(kNumbers[I]), atoll(kNumbers[I]), errno);
  }
  printf("strtoimax %jd strtoumax %ju\n", strtoimax("-123", NULL, 10), strtoumax("777", NULL, 8));

  RECORD Records[40];
  for (int I = 0; I < 40; ++I) {
    /* 7919 leaves 2 modulo 13, so keys run from 0 to 12 and repeat: records 0, 13, 26 and 39 all
       get key 0. C does not fix the order of equal keys, so the names printed below depend on the
       qsort in use. */
    Records[I].Key = (I * 7919) % 13;
    snprintf(Records[I].Name, sizeof(Records[I].Name), "r%d", I);
  }
  qsort(Records, 40, sizeof(RECORD), ByKey);
  for (int I = 0; I < 40; ++I) printf("%d:%s%c", Records[I].Key, Records[I].Name, I % 10 == 9 ? '\n' : ' ');
  int Values[100];
  /* 37 and the prime 101 share no factor, so the 100 values are distinct and lie in -50 to 50.
     Only 25, which I = 100 would give, is left out. */
  for (int I = 0; I < 100; ++I) Values[I] = (I * 37 + 11) % 101 - 50;
  qsort(Values, 100, sizeof(int), ByInt);
  for (int I = 0; I < 100; I += 9) printf("%d ", Values[I]);
  printf("\n");
  /* The keys -52 and 52 lie outside the array and are missing; the seven between them are found. */
  for (int Key = -52; Key <= 52; Key += 13) {
    int *Found = bsearch(&Key, Values, 100, sizeof(int), ByInt);
    printf("bsearch %d: %s\n", Key, Found ? "found" : "missing");
  }
  /* Arrays of no elements and of one element are already sorted and must come back unchanged. */
  qsort(Values, 0, sizeof(int), ByInt);
  qsort(Values, 1, sizeof(int), ByInt);

  int *Heap = malloc(10 * sizeof(int));
  for (int I = 0; I < 10; ++I) Heap[I] = I * I;
  /* realloc keeps the ten squares, so the sum is 285 - 499455 = -499170; the later shrink to five
     elements still keeps 9 and 16. */
  Heap = realloc(Heap, 1000 * sizeof(int));
  for (int I = 10; I < 1000; ++I) Heap[I] = -I;
  long Sum = 0;
  for (int I = 0; I < 1000; ++I) Sum += Heap[I];
  Heap = realloc(Heap, 5 * sizeof(int));
  printf("heap sum %ld, kept %d %d\n", Sum, Heap[3], Heap[4]);
  free(Heap);
  free(NULL);
  unsigned char *Zeroed = calloc(64, 4);
  int NonZero = 0;
  for (int I = 0; I < 256; ++I) NonZero += Zeroed[I] != 0;
  printf("calloc nonzero %d\n", NonZero);
  free(Zeroed);
  /* The product does not fit in size_t, so calloc has to return null. The volatile pointer makes
     the program really store and test the result. */
  void *volatile Overflowing = calloc(SIZE_MAX / 2, 4);
  printf("calloc overflow %s\n", Overflowing ? "allocated" : "null");

  /* LLONG_MIN has no positive counterpart, so the largest magnitude llabs can take is that of
     LLONG_MIN + 1. */
  printf("abs %d %d labs %ld llabs %lld\n", abs(-5), abs(5), labs(-123456789012L), llabs(LLONG_MIN + 1));
  static const int kDivisions[][2] = {{7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {0, 3}};
  for (size_t I = 0; I < sizeof(kDivisions) / sizeof(kDivisions[0]); ++I) {
    div_t D = div(kDivisions[I][0], kDivisions[I][1]);
    /* The factor pushes the quotient past 32 bits: 7000000000 / 2 is 3500000000. Division
       truncates toward zero, so -7 by 2 gives -3 with remainder -1. */
    ldiv_t L = ldiv(kDivisions[I][0] * 1000000000L, kDivisions[I][1]);
    lldiv_t Ll = lldiv(kDivisions[I][0], kDivisions[I][1] * 3LL);
    imaxdiv_t M = imaxdiv(kDivisions[I][0], kDivisions[I][1]);
    printf("div %d %d, ldiv %ld %ld, lldiv %lld %lld, imaxdiv %jd %jd\n", D.quot, D.rem, L.quot, L.rem, Ll.quot, Ll.rem,
           M.quot, M.rem);
  }
  int Classes[13] = {0};
  /* The ctype functions accept EOF and the values of unsigned char, which is the range -1 to 255
     here. */
  for (int C = -1; C < 256; ++C) {
    int Flags[] = {isalnum(C),
                   isalpha(C),
                   isblank(C),
                   iscntrl(C),
                   isdigit(C),
                   isgraph(C),
                   islower(C),
                   isprint(C),
                   ispunct(C),
                   isspace(C),
                   isupper(C),
                   isxdigit(C),
                   tolower(C) != toupper(C)};
    /* A class test may return any nonzero value, so each is reduced to 0 or 1 before it is
       counted. */
    for (int K = 0; K < 13; ++K) Classes[K] += Flags[K] != 0;
  }
  for (int K = 0; K < 13; ++K) printf("%d ", Classes[K]);
  printf("\n%c%c%c%c %d\n", toupper('a'), tolower('Q'), toupper('5'), tolower('['), tolower(-1));
  return 0;
}
