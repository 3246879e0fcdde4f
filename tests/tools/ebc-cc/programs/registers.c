/* Values in registers: more live values than registers, values live across calls in
   loops (direct, through pointers, recursive), phis that swap and rotate, selects on compares of every width and sign,
   loops that step pointers of several strides, loop constants in nested loops (one
   the base of the others' immediates, a table's address added to a dying index), rows
   of a global read at constant columns, and arguments reassigned in place. */
#include "Check.h"

static volatile int Opaque = 0;

/* Ten accumulators carried around one loop: some must stay in memory. */
static UINT64 ManyLive(UINT64 Rounds) {
  UINT64 A = 1, B = 2, C = 3, D = 4, E = 5, F = 6, G = 7, H = 8, I = 9, J = 10;
  for (UINT64 K = 0; K < Rounds; K++) {
    A = A * 3 + J;
    B ^= A >> 3;
    C += B * 5;
    D = D - C + K;
    E = (E << 1) | (D & 1);
    F += E ^ A;
    G = G * 7 + F;
    H -= G >> 2;
    I = I + H + B;
    J = (J ^ I) + 11;
  }
  return A ^ B ^ C ^ D ^ E ^ F ^ G ^ H ^ I ^ J;
}

__attribute__((noinline)) static UINT64 Mix(UINT64 X, UINT64 Y) { return X * 31 + (Y ^ (X >> 5)); }

/* Values that every call clobbers the registers of. */
static UINT64 AcrossCalls(UINT64 Rounds, UINT64 Seed) {
  UINT64 Sum = Seed, Other = ~Seed, Count = 0;
  for (UINT64 K = 0; K < Rounds; K++) {
    UINT64 Before = Sum + K;
    Sum = Mix(Sum, Other);
    Other = Mix(Other + Before, K) ^ Before;
    if (Sum & 1) Count++;
  }
  return Sum ^ Other ^ (Count << 48);
}

/* More values live across calls than R4-R6 hold, across direct calls, calls through a
   pointer (which may change every register) and recursion. */
static UINT64 (*volatile MixPointer)(UINT64, UINT64) = Mix;
static UINT64 AcrossMixedCalls(UINT64 Rounds) {
  UINT64 A = 1, B = 2, C = 3, D = 4, E = 5;
  for (UINT64 K = 0; K < Rounds; K++) {
    A = Mix(A, B) + E;
    B = MixPointer(B, C) ^ A;
    C = Mix(C, D) - B;
    D = MixPointer(D, E) + C;
    E = Mix(E ^ K, A) + D;
  }
  return A ^ B ^ C ^ D ^ E;
}

static UINT64 Tree(UINT64 Depth, UINT64 Seed) {
  if (Depth == 0) return Seed;
  UINT64 Left = Tree(Depth - 1, Seed * 3 + 1);
  UINT64 Right = Tree(Depth - 1, Left ^ Seed);
  return Mix(Left, Right) + Depth + Seed;
}

/* Phis that take each other's values: a swap and a rotation of three. */
static UINT64 Swaps(int Rounds) {
  UINT64 A = 1, B = 2, X = 3, Y = 5, Z = 7;
  for (int K = 0; K < Rounds + Opaque; K++) {
    UINT64 T = A;
    A = B;
    B = T + A;
    UINT64 U = X;
    X = Y;
    Y = Z;
    Z = U * 3 + (UINT64)K;
  }
  return A * 1000003 + B * 101 + X * 7 + Y * 3 + Z;
}

/* Selects on compares of 8, 16, 32 and 64 bits, signed and unsigned. */
static INT64 Selects(INT64 V) {
  INT8 C8 = (INT8)V;
  UINT16 C16 = (UINT16)V;
  INT32 C32 = (INT32)V;
  UINT64 C64 = (UINT64)V;
  INT64 R = 0;
  R += C8 < -3 ? V * 2 : V - 7;
  R += C16 > 40000 ? R ^ 5 : R + 9;
  R += C32 >= -100000 ? (INT64)C32 : -(INT64)C32;
  R += C64 <= 0x8000000000000000ull ? 13 : R >> 2;
  R += V != 12345 ? (R & 0xFF) : 1;
  return R;
}

typedef struct {
  UINT16 Tag;
  UINT8 Flags;
  UINT64 Value;
} ITEM;

/* Loops whose pointers the optimizer steps by 1, 2, 8 and sizeof (ITEM) bytes. */
static UINT64 Strides(void) {
  static UINT8 Bytes[37];
  static UINT16 Halves[29];
  static UINT64 Words[23];
  static ITEM Items[17];
  for (unsigned K = 0; K < ARRAY_SIZE(Bytes); K++) Bytes[K] = (UINT8)(K * 7 + (unsigned)Opaque);
  for (unsigned K = 0; K < ARRAY_SIZE(Halves); K++) Halves[K] = (UINT16)(K * 3001u);
  for (unsigned K = 0; K < ARRAY_SIZE(Words); K++) Words[K] = K * 0x9E3779B97F4A7C15ull;
  for (unsigned K = 0; K < ARRAY_SIZE(Items); K++) {
    Items[K].Tag = (UINT16)(K + 100);
    Items[K].Flags = (UINT8)(K & 3);
    Items[K].Value = Words[K] ^ Halves[K];
  }
  UINT64 Sum = 0;
  for (unsigned K = ARRAY_SIZE(Bytes); K-- > 0;) Sum = Sum * 3 + Bytes[K] + Halves[K % ARRAY_SIZE(Halves)];
  for (unsigned K = 0; K < ARRAY_SIZE(Items); K++)
    if (Items[K].Flags) Sum ^= Items[K].Value + Items[K].Tag + Words[K + 5];
  return Sum;
}

/* The same constants in an inner and an outer loop. */
static UINT64 NestedConstants(unsigned Outer, unsigned Inner) {
  UINT64 Acc = 0x1234;
  for (unsigned I = 0; I < Outer; I++) {
    Acc = Acc * 0x5DEECE66Dull + 0xB;
    for (unsigned J = 0; J < Inner; J++) Acc = (Acc ^ 0x5DEECE66Dull) + (Acc >> 17) + 0xB;
  }
  return Acc;
}

/* Arguments beyond the registers' count, reassigned before use. */
__attribute__((noinline)) static UINT64 Arguments(UINT64 A, UINT64 B, UINT64 C, UINT64 D, UINT64 E, UINT64 F, UINT64 G,
                                                  UINT64 H, UINT64 I) {
  while (A < 1000) {
    A = A * 2 + I;
    I = B ^ H;
    B += C;
    H -= G;
  }
  return A ^ B ^ C ^ D ^ E ^ F ^ G ^ H ^ I;
}

static UINT32 CrcTable8[256];
static UINT8 CrcBytes[100];

static UINT32 TableCrc(UINTN Rounds) {
  for (UINT32 N = 0; N < 256; N++) {
    UINT32 C = N;
    for (int B = 0; B < 8; B++) C = (C & 1) ? (C >> 1) ^ 0xEDB88320u : C >> 1;
    CrcTable8[N] = C;
  }
  for (int N = 0; N < 100; N++) CrcBytes[N] = (UINT8)(N * 37 + Opaque);
  UINT32 Crc = 0xFFFFFFFFu;
  for (UINTN R = 0; R < Rounds; R++)
    for (int N = 0; N < 100; N++) Crc = CrcTable8[(Crc ^ CrcBytes[N]) & 0xFF] ^ (Crc >> 8) ^ ((Crc << 3) & 0x700);
  return ~Crc;
}

typedef struct {
  INT32 Cell[4];
  UINT16 Tag;
} ROW;
static ROW Rows[6];

static INT64 RowSums(int Count) {
  for (int R = 0; R < Count; R++) {
    for (int C = 0; C < 4; C++) Rows[R].Cell[C] = R * 5 - C * 3 + Opaque;
    Rows[R].Tag = (UINT16)(R * 1000 + 7);
  }
  INT64 Sum = 0;
  for (int R = 0; R < Count; R++)
    Sum = Sum * 3 + Rows[R].Cell[0] - Rows[R].Cell[1] * Rows[R].Cell[3] + Rows[R].Cell[2] + Rows[R].Tag;
  return Sum;
}

int main(void) {
  Print("many %llx\n", ManyLive(1000 + (UINT64)Opaque));
  Print("crc %x\n", TableCrc(3 + (UINTN)Opaque));
  Print("rows %lld\n", RowSums(6 + Opaque));
  Print("calls %llx\n", AcrossCalls(200 + (UINT64)Opaque, 77));
  Print("mixed calls %llx\n", AcrossMixedCalls(50 + (UINT64)Opaque));
  Print("tree %llx\n", Tree(10 + (UINT64)Opaque, 9));
  Print("swaps %llx\n", Swaps(40));
  INT64 Values[] = {-200, -4, -3, 0, 7, 12345, 40001, 70000, -100001, (INT64)0x8000000000000000ull, -1};
  for (unsigned K = 0; K < ARRAY_SIZE(Values); K++) Print("select %lld %lld\n", Values[K], Selects(Values[K] + Opaque));
  Print("strides %llx\n", Strides());
  Print("nested %llx\n", NestedConstants(9 + (unsigned)Opaque, 13));
  Print("arguments %llx\n", Arguments(1 + (UINT64)Opaque, 2, 3, 4, 5, 6, 7, 8, 9));
  CHECK(Swaps(10) == Swaps(10 + Opaque));
  return Failures;
}
