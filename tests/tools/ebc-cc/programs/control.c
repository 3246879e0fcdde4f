/* Control flow: switch (dense, sparse, with fall-through), goto, loops with break and
   continue, short-circuit conditions and conditional expressions. */
#include "Check.h"

static volatile int Opaque = 0;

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
    UINT64 T = A;
    A = B;
    B = C;
    C = T + (UINT64)I;
  }
  return A * 10000 + B * 100 + C;
}

static int LastBelow(int N) {
  int Previous = -1, Current = 0;
  while (Current < N) {
    Previous = Current;
    Current += 3;
  }
  return Previous * 1000 + Current;
}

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

static int Halvings(UINT32 X) {
  int Count = 0;
  for (; X; X /= 2) ++Count;
  return Count;
}

int main(void) {
  UINT64 Other = 0;
  UINT64 Fib = FibonacciPair(30 + Opaque, &Other);
  Print("loops %llu %d %llu %llu %d\n", Rotate(10 + Opaque), LastBelow(20 + Opaque), Fib, Other, Halvings(1000u + (UINT32)Opaque));
  CHECK(Fib == 1346269 && Other == 832040 && LastBelow(20) == 18021 && Halvings(1000) == 10);
  int Sum = 0;
  for (int I = -2; I < 10; ++I) Sum = Sum * 3 + Dense(I + Opaque);
  Print("dense %d\n", Sum);
  UINT64 Keys[] = {1, 0x100, 0x10000000ull, ~0ull, 1ull << 63, 0x123456789ull, 2, 0x100000000ull};
  UINT64 S = 0;
  for (unsigned I = 0; I < ARRAY_SIZE(Keys); ++I) S = S * 10 + Sparse(Keys[I]);
  Print("sparse %llu\n", S);
  CHECK(S == 12345600);
  CHECK(Collatz(27 + Opaque) == 111);
  CHECK(Primes(1000 + Opaque) == 168);
  int A = 0, B = 0;
  if ((Opaque == 0 || ++A) && (Opaque != 0 || ++B)) ++B;
  CHECK(A == 0 && B == 2);
  int I = 0, W = 0;
  while (1) {
    if (++I > 50) break;
    if (I % 7) continue;
    W += I;
  }
  do W -= 3; while (W > 100);
  Print("loops %d %d\n", I, W);
  CHECK(W == 97 || W == 100);
  return Failures;
}
