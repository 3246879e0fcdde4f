/* Calls: recursion, many arguments, function pointers (through their thunks),
   variadic functions, structs by value as arguments and results. */
#include "Check.h"

/* Passes values through different kinds of call and checks results that depend on each argument
   arriving whole. main adds the volatile Opaque, which is zero, to some arguments so that these
   calls can't be folded into constants. */
typedef struct {
  INT32 X, Y;
  UINT64 Z;
  CHAR8 Name[12];
} POINT;

static volatile int Opaque = 0;

static UINT64 Fib(UINT32 N) { return N < 2 ? N : Fib(N - 1) + Fib(N - 2); }

static INT64 Many(INT8 A, UINT16 B, INT32 C, UINT64 D, INT64 E, UINT8 F, INT16 G, UINT32 H, INT64 I, INT32 J) {
  /* D and H are widened to INT64 first: 4000000000 * 8 is 32000000000, which 32 bits can't hold. */
  return A + B * 2 + C * 3 + (INT64)D * 4 + E * 5 + F * 6 + G * 7 + (INT64)H * 8 + I * 9 + J * 10;
}

static POINT Make(INT32 X, INT32 Y) {
  POINT P = {X, Y, (UINT64)X * (UINT64)Y, "point"};
  /* Overwrites the terminator of "point"; the zero-filled rest of Name still ends the string. X =
     3 stores '3', and X = -1 stores '/', four codes lower. */
  P.Name[5] = (CHAR8)('0' + X % 10);
  return P;
}

static INT64 Norm(POINT P, POINT Q) {
  P.X -= Q.X; /* changes the callee's copy only */
  return (INT64)P.X * P.X + (INT64)(P.Y - Q.Y) * (P.Y - Q.Y) + (INT64)P.Z - (INT64)Q.Z + P.Name[5] - Q.Name[5];
}

static INT64 Sum(int Count, ...) {
  VA_LIST Args;
  VA_START(Args, Count);
  INT64 Total = 0;
  for (int I = 0; I < Count; ++I) {
    /* Arguments at index 2, 5, 8 and so on are read as INT64, the others as int, so a caller must
       pass exactly those types. */
    if (I % 3 == 2)
      Total += VA_ARG(Args, INT64);
    else
      Total += VA_ARG(Args, int);
  }
  VA_END(Args);
  return Total;
}

static int Add(int A, int B) { return A + B; }
static int Sub(int A, int B) { return A - B; }
static int Mul(int A, int B) { return A * B; }
typedef int (*BINARY)(int, int);

static int Apply(BINARY F, int A, int B) { return F(A, B); }

static int Ackermann(int M, int N) {
  if (M == 0) return N + 1;
  if (N == 0) return Ackermann(M - 1, 1);
  /* The inner call's result is an argument of the outer one, so recursion nests inside argument
     evaluation. */
  return Ackermann(M - 1, Ackermann(M, N - 1));
}

int main(void) {
  CHECK(Fib(20 + Opaque) == 6765);
  INT64 M = Many(-3, 60000, -70000, 1ull << 40, -5, 250, -300, 4000000000u, 7, -8);
  Print("many %lld\n", M);
  CHECK(M == -3 + 120000 - 210000 + (4ll << 40) - 25 + 1500 - 2100 + 32000000000ll + 63 - 80);

  POINT A = Make(3 + Opaque, 4), B = Make(-1, 2);
  CHECK(A.Z == 12 && A.Name[5] == '3' && A.Name[0] == 'p');
  INT64 N = Norm(A, B);
  Print("norm %lld\n", N);
  /* The terms are 4 squared, 2 squared, 12 - (-2) for Z modulo 2^64, and '3' - '/'. */
  CHECK(A.X == 3 && N == 16 + 4 + 12 + 2 + 4);

  CHECK(Sum(5, 1, 2, (INT64)1 << 35, -4, 5) == 4 + (1ll << 35));
  CHECK(Sum(0) == 0);

  BINARY Table[] = {Add, Sub, Mul};
  int Results[3];
  /* Indexing with Opaque keeps the target unknown until run time. */
  for (int I = 0; I < 3; ++I) Results[I] = Apply(Table[I + Opaque], 7, 5);
  Print("table %d %d %d\n", Results[0], Results[1], Results[2]);
  CHECK(Results[0] == 12 && Results[1] == 2 && Results[2] == 35);
  BINARY F = Opaque ? Sub : Add;
  CHECK(F == Add && F != Sub && F(2, 3) == 5);

  CHECK(Ackermann(2, 3 + Opaque) == 9);
  CHAR8 Buffer[32];
  UINTN Length = SPrint(Buffer, sizeof Buffer, "%d|%5u|%-4x|%s|%c", -42, 17u, 0xABu, "ok", 'z');
  Print("%s %lu\n", Buffer, (UINT64)Length);
  CHECK(AsciiStrCmp(Buffer, "-42|   17|ab  |ok|z") == 0);
  return Failures;
}
