/* Variable-length arrays and alloca: in loops (the stack saved and restored each
   iteration), nested, alive across calls to EBC functions direct and through pointers
   and to variadic ones with many arguments, of structs, and in recursion. */
#include "Check.h"

/* Puts arrays whose size is known only at run time on the stack and tests that their contents
   survive calls, loops and recursion. main holds the VLA Values for its whole run, sums it
   directly and through the volatile pointer SumThroughPointer, calls the functions that allocate
   more, and compares Values with the squares once more at the end. Apart from Nested, whose result
   is printed, the totals are compared with exact numbers, so a damaged element shows up as a wrong
   sum. */
typedef struct {
  INT32 Key;
  UINT8 Tag;
  UINT64 Value;
} ENTRY;

static volatile int Opaque = 0;

static UINT64 Sum(CONST UINT32 *Values, UINTN Count) {
  UINT64 Total = 0;
  for (UINTN I = 0; I < Count; ++I) Total += Values[I];
  return Total;
}

/* Each argument has its own weight, so two unequal ones that change places alter the result. */
static UINT64 Mix(UINT64 A, UINT64 B, UINT64 C, UINT64 D, UINT64 E, UINT64 F, UINT64 G, UINT64 H, UINT64 I, UINT64 J) {
  return A + 2 * B + 3 * C + 4 * D + 5 * E + 6 * F + 7 * G + 8 * H + 9 * I + 10 * J;
}

static UINT64 (*volatile SumThroughPointer)(CONST UINT32 *, UINTN) = Sum;

/* Each level keeps a VLA alive across the recursive call and checks it afterwards. */
static UINT64 Depth(UINTN N) {
  /* Ends the recursion and keeps the array length above zero. */
  if (N == 0) return 0;
  UINT32 Here[N];
  for (UINTN I = 0; I < N; ++I) Here[I] = (UINT32)(N * 100 + I);
  UINT64 Below = Depth(N - 1);
  UINT64 Mine = Sum(Here, N);
  for (UINTN I = 0; I < N; ++I)
    if (Here[I] != N * 100 + I) return 1000000;
  return Below + Mine;
}

static UINT64 Strings(int Count) {
  UINT64 Total = 0;
  for (int Round = 1; Round <= Count; ++Round) {
    CHAR8 Text[Round * 3 + 1];
    for (int I = 0; I < Round * 3; ++I) Text[I] = (CHAR8)('a' + (Round + I) % 26);
    Text[Round * 3] = 0;
    Print("round %d: %s (%d %d %d %d %d %d %d)\n", Round, Text, Round, Round + 1, Round + 2, Round + 3, Round + 4,
          Round + 5, Round + 6);
    Total += AsciiStrLen(Text);
  }
  return Total;
}

static UINT64 Nested(UINTN Rows, UINTN Columns) {
  UINT64 Grid[Rows][Columns];
  for (UINTN R = 0; R < Rows; ++R) {
    UINT32 Line[Columns + R];
    for (UINTN C = 0; C < Columns + R; ++C) Line[C] = (UINT32)(R * C + 1);
    /* C + R + 1 is at most Columns + R, so Sum stays inside Line. */
    for (UINTN C = 0; C < Columns; ++C) Grid[R][C] = Sum(Line, C + R + 1);
  }
  UINT64 Total = 0;
  for (UINTN R = 0; R < Rows; ++R)
    for (UINTN C = 0; C < Columns; ++C) Total = Total * 31 + Grid[R][C];
  return Total;
}

static UINT64 Entries(UINTN Count) {
  ENTRY Table[Count];
  for (UINTN I = 0; I < Count; ++I) {
    Table[I].Key = (INT32)(I * 7) - 20;
    Table[I].Tag = (UINT8)(I ^ 0x5A);
    Table[I].Value = (UINT64)I << 33;
  }
  UINT64 Total = 0;
  /* Key is sign-extended, so the first three count as negative, and Value >> 30 is 8 * I. Entry 0
     adds -20 + 90 + 0 = 70. */
  for (UINTN I = 0; I < Count; ++I) Total += (UINT64)(INT64)Table[I].Key + Table[I].Tag + (Table[I].Value >> 30);
  return Total;
}

/* alloca in a loop: every block stays until the function returns. */
static UINT64 Blocks(UINTN Count) {
  /* Count must not exceed 16, the number of slots. */
  UINT32 *Kept[16];
  for (UINTN I = 0; I < Count; ++I) {
    Kept[I] = __builtin_alloca((I + 1) * sizeof(UINT32));
    for (UINTN J = 0; J <= I; ++J) Kept[I][J] = (UINT32)(I * 16 + J);
  }
  UINT64 Total = 0;
  for (UINTN I = 0; I < Count; ++I) Total += SumThroughPointer(Kept[I], I + 1) * (I + 1);
  return Total;
}

static UINT64 Aligned(UINTN Count) {
  _Alignas(8) UINT8 Small[Count];
  UINT8 *Block = __builtin_alloca(Count + Opaque);
  Small[0] = 1;
  Block[0] = 2;
  /* Both remainders are 0 when the blocks are 8-byte aligned, which leaves 1 + 2 = 3. */
  return ((UINTN)Block % 8) + ((UINTN)Small % 8) + Small[0] + Block[0];
}

int main(void) {
  UINTN Count = 10 + Opaque;
  UINT32 Values[Count];
  for (UINTN I = 0; I < Count; ++I) Values[I] = (UINT32)(I * I);
  CHECK(Sum(Values, Count) == 285);
  CHECK(SumThroughPointer(Values, Count) == 285);
  CHECK(Mix(Values[1], Values[2], Values[3], Values[4], Values[5], Values[6], Values[7], Values[8], Values[9],
            Sum(Values, 3)) == 1 + 8 + 27 + 64 + 125 + 216 + 343 + 512 + 729 + 50);
  /* Level N adds 100 * N * N + N * (N - 1) / 2; over 1 to 12 that is 65000 + 286. */
  CHECK(Depth(12) == 65286);
  CHECK(Strings(5) == 45);
  Print("nested %lu\n", Nested(4 + Opaque, 5));
  CHECK(Entries(9 + Opaque) == 1174);
  CHECK(Blocks(12) == 89661);
  CHECK(Aligned(5) == 3);
  for (UINTN I = 0; I < Count; ++I) CHECK(Values[I] == I * I);
  Print("vla %d\n", Failures);
  return Failures;
}
