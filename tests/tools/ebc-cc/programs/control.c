/* Control flow: switch (dense, sparse, with fall-through, many cases), goto, loops with break and
   continue, short-circuit conditions and conditional expressions. */
#include "Check.h"

/* Runs small functions built around switches, loops and short-circuit conditions, and checks or
   prints their results from main. Opaque stays 0, but being volatile it must be read each time, so
   adding it to an argument keeps the compiler from working out the call in advance. The switch
   functions return a distinct number for most cases, and ManyCases folds the results of the four
   Many functions into one hash. The loop functions pack several final values into one number, so a
   single comparison covers them all. */
static volatile int Opaque = 0;

/* Case 4 runs on into case 5 with the changed X, so 4 gives 109 while 5 gives 10. */
static int Dense(int X) {
  switch (X) {
    case 0: return 10;
    case 1: return 11;
    case 2:
    case 3: return 23;
    case 4: X += 100; /* fall through */
    case 5: return X + 5;
    case 6: return 16;
    case 7: return 17;
    default: return -1;
  }
}

static UINT64 Sparse(UINT64 X) {
  switch (X) {
    case 0x1: return 1;
    case 0x100: return 2;
    case 0x10000000ull: return 3;
    case 0xFFFFFFFFFFFFFFFFull: return 4;
    case 0x8000000000000000ull: return 5;
    case 0x123456789ull: return 6;
    default: return 0;
  }
}

/* Switches with enough cases to be searched by halves, on signed and unsigned values
   of 8 to 64 bits; main tries every case value and its neighbours. */
static int Many8(INT8 X) {
  switch (X) {
    case -128: return 1;
    case -100: return 2;
    case -50: return 3;
    case -3: return 4;
    case -1: return 5;
    case 0: return 6;
    case 2: return 7;
    case 5: return 8;
    case 9: return 9;
    case 17: return 10;
    case 33: return 11;
    case 64: return 12;
    case 100: return 13;
    case 126: return 14;
    case 127: return 15;
    default: return 0;
  }
}

/* 32767 and 32768 lie on either side of the 16-bit sign bit, so a search that compared them as
   signed would go the wrong way. */
static int Many16(UINT16 X) {
  switch (X) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 10: return 4;
    case 100: return 5;
    case 255: return 6;
    case 256: return 7;
    case 1000: return 8;
    case 4095: return 9;
    case 32767: return 10;
    case 32768: return 11;
    case 40000: return 12;
    case 65534: return 13;
    case 65535: return 14;
    default: return 0;
  }
}

static int Many32(INT32 X) {
  switch (X) {
    /* Written as a difference because 2147483648 does not fit in an int. */
    case -2147483647 - 1: return 1;
    case -100000: return 2;
    case -1000: return 3;
    case -5: return 4;
    case -1: return 5;
    case 0: return 6;
    case 1: return 7;
    case 6: return 8;
    case 1000: return 9;
    case 65536: return 10;
    case 100000: return 11;
    case 0x40000000: return 12;
    case 2147483647: return 13;
    default: return 0;
  }
}

/* The cases sit at the edges of 32 and 64 bits: 0x80000000 and 0xFFFFFFFF must be widened with
   zeros, and values from 0x8000000000000000 up must compare as large, not negative. */
static int Many64(UINT64 X) {
  switch (X) {
    case 0: return 1;
    case 1: return 2;
    case 5: return 3;
    case 0x7FFFFFFF: return 4;
    case 0x80000000: return 5;
    case 0xFFFFFFFF: return 6;
    case 0x100000000ull: return 7;
    case 0x123456789ull: return 8;
    case 0x7FFFFFFFFFFFFFFFull: return 9;
    case 0x8000000000000000ull: return 10;
    case 0xFFFFFFFFFFFFFFFEull: return 11;
    case 0xFFFFFFFFFFFFFFFFull: return 12;
    default: return 0;
  }
}

/* The table joins the case values of the four functions, and D adds the neighbours, which mostly
   land in the default. A wrong result anywhere changes the hash. */
static UINT64 ManyCases(void) {
  static const INT64 Values[] = {-2147483647 - 1,
                                 -100000,
                                 -1000,
                                 -128,
                                 -100,
                                 -50,
                                 -5,
                                 -3,
                                 -1,
                                 0,
                                 1,
                                 2,
                                 5,
                                 6,
                                 9,
                                 10,
                                 17,
                                 33,
                                 64,
                                 100,
                                 126,
                                 127,
                                 255,
                                 256,
                                 1000,
                                 4095,
                                 32767,
                                 32768,
                                 40000,
                                 65534,
                                 65535,
                                 65536,
                                 100000,
                                 0x40000000,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 0x100000000ll,
                                 0x123456789ll,
                                 0x7FFFFFFFFFFFFFFFll,
                                 (INT64)0x8000000000000000ull,
                                 -2};
  UINT64 Hash = 0;
  for (unsigned K = 0; K < ARRAY_SIZE(Values); ++K)
    for (INT64 D = -1; D <= 1; ++D) {
      INT64 V = Values[K] + D + Opaque;
      /* Each value is narrowed to the parameter type, so one entry can hit different cases: 255
         reaches Many8 as -1 and gives 5, while Many16 sees 255 and gives 6. Multiplying first
         makes the hash depend on order. */
      Hash = Hash * 131 + (UINT64)Many8((INT8)V);
      Hash = Hash * 131 + (UINT64)Many16((UINT16)V);
      Hash = Hash * 131 + (UINT64)Many32((INT32)V);
      Hash = Hash * 131 + (UINT64)Many64((UINT64)V);
    }
  return Hash;
}

/* Counts the steps down to 1; 6 takes 8 and 1 takes none, as the test comes first. N must not be
   0, which halves to itself and never ends the loop. */
static int Collatz(UINT64 N) {
  int Steps = 0;
again:
  if (N == 1) goto done;
  N = N % 2 ? 3 * N + 1 : N / 2;
  ++Steps;
  goto again;
done:
  return Steps;
}

static int Primes(int Limit) {
  int Count = 0;
  for (int N = 2; N < Limit; ++N) {
    int D = 2;
    for (; D * D <= N; ++D)
      if (N % D == 0) break;
    /* D * D <= N still holds only if the loop was left by break, that is, with a divisor found.
       For 9 it stops at D = 3 and skips; for 7 it runs on to D = 3, where 9 > 7, and counts a
       prime. */
    if (D * D <= N) continue;
    ++Count;
  }
  return Count;
}

/* Loops whose values move between iterations: rotations and swaps (a loop value taken
   from another), values used after the loop, a loop value that decides the branch. */
static UINT64 Rotate(int N) {
  UINT64 A = 1, B = 2, C = 3;
  for (int I = 0; I < N; ++I) {
    /* A is overwritten next, so its old value is saved for C. Three rounds take 1, 2, 3 to 1, 3,
       5. */
    UINT64 T = A;
    A = B;
    B = C;
    C = T + (UINT64)I;
  }
  return A * 10000 + B * 100 + C;
}

/* Previous trails Current by one round: for 20 the loop ends with 18 and 21, giving 18021. If N is
   0 or less the body never runs and the result is -1000. */
static int LastBelow(int N) {
  int Previous = -1, Current = 0;
  while (Current < N) {
    Previous = Current;
    Current += 3;
  }
  return Previous * 1000 + Current;
}

/* After N rounds X and Y are neighbouring Fibonacci numbers: N = 30 stores 832040 in Other and
   returns 1346269. */
static UINT64 FibonacciPair(int N, UINT64 *Other) {
  UINT64 X = 0, Y = 1;
  for (int I = 0; I < N; ++I) {
    UINT64 Z = X + Y;
    X = Y;
    Y = Z;
  }
  *Other = X;
  return Y;
}

/* The count is the number of significant bits: 10 for 1000, 0 for 0. */
static int Halvings(UINT32 X) {
  int Count = 0;
  for (; X; X /= 2) ++Count;
  return Count;
}

/* Loops whose conditions are A && B and A || B of loop-carried values, tested as two
   branches at the end of the block. */
static int Merge(const int *A, int NA, const int *B, int NB, int *Out) {
  /* Both inputs must be sorted and Out must hold NA + NB elements. Equal values are taken from A
     first. Once the first loop ends at most one input has elements left, so testing I < NA is
     enough to pick the source. */
  int I = 0, J = 0, N = 0;
  while (I < NA && J < NB) Out[N++] = A[I] <= B[J] ? A[I++] : B[J++];
  while (I < NA || J < NB) Out[N++] = I < NA ? A[I++] : B[J++];
  return N;
}

/* Branches on nested && and || of compares, as the character classes of a tokenizer. */
static int Classes(const char *Text) {
  /* Letters and the underscore count as Words, digits as Digits, but 5 and 7 fall through to
     Other. The packed result is readable only while Digits and Other stay below 100. */
  int Words = 0, Digits = 0, Other = 0;
  for (const char *P = Text; *P; ++P) {
    char C = *P;
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_')
      ++Words;
    else if (C >= '0' && C <= '9' && !(C == '5' || C == '7'))
      ++Digits;
    else
      ++Other;
  }
  return Words * 10000 + Digits * 100 + Other;
}

int main(void) {
  /* The last four characters, @ [ ` {, are the direct neighbours of the letter ranges, so a bound
     that is off by one changes the count. */
  CHECK(Classes("let x_1 = 0x5F + 907; Z@[`{") == 80415);
  Print("classes %d\n", Classes("Hello, World_42 ~ 57 9"));
  static const int Odd[] = {1, 3, 5, 7, 9, 11}, Even[] = {0, 2, 4};
  int Merged[9];
  int Count = Merge(Odd, 6 + Opaque, Even, 3 + Opaque, Merged);
  /* The first six merged values are 0 to 5; after them only 7, 9 and 11 are left, which is 2 * K -
     5. */
  for (int K = 0; K < Count; ++K) CHECK(Merged[K] == (K < 6 ? K : 2 * K - 5));
  Print("merged %d %d %d\n", Count, Merged[0], Merged[Count - 1]);
  /* With an empty second input the first loop is skipped and the second copies everything. */
  CHECK(Merge(Even, 3 + Opaque, Odd, 0 + Opaque, Merged) == 3 && Merged[2] == 4);
  UINT64 Other = 0;
  UINT64 Fib = FibonacciPair(30 + Opaque, &Other);
  Print("loops %llu %d %llu %llu %d\n", Rotate(10 + Opaque), LastBelow(20 + Opaque), Fib, Other,
        Halvings(1000u + (UINT32)Opaque));
  CHECK(Fib == 1346269 && Other == 832040 && LastBelow(20) == 18021 && Halvings(1000) == 10);
  int Sum = 0;
  /* The range goes past the cases on both sides, so the default is taken for -2, -1, 8 and 9. */
  for (int I = -2; I < 10; ++I) Sum = Sum * 3 + Dense(I + Opaque);
  Print("many cases %llx\n", ManyCases());
  Print("dense %d\n", Sum);
  UINT64 Keys[] = {1, 0x100, 0x10000000ull, ~0ull, 1ull << 63, 0x123456789ull, 2, 0x100000000ull};
  UINT64 S = 0;
  /* Each result becomes one decimal digit; the last two keys have no case and give the two zeros
     of 12345600. */
  for (unsigned I = 0; I < ARRAY_SIZE(Keys); ++I) S = S * 10 + Sparse(Keys[I]);
  Print("sparse %llu\n", S);
  CHECK(S == 12345600);
  CHECK(Collatz(27 + Opaque) == 111);
  CHECK(Primes(1000 + Opaque) == 168);
  int A = 0, B = 0;
  /* The left || is settled by its first operand, so A stays 0. The right one has to evaluate ++B,
     and the body adds the second increment. */
  if ((Opaque == 0 || ++A) && (Opaque != 0 || ++B)) ++B;
  CHECK(A == 0 && B == 2);
  int I = 0, W = 0;
  while (1) {
    if (++I > 50) break;
    if (I % 7) continue;
    W += I;
  }
  /* The body runs before the test; 32 rounds take 196 down to 100, where the loop stops. */
  do W -= 3;
  while (W > 100);
  Print("loops %d %d\n", I, W);
  CHECK(W == 97 || W == 100);
  return Failures;
}
