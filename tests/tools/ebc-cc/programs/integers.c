/* Integer semantics: every operator on every integer type, and the overflow checks
   of addition, subtraction and multiplication, over values at the edges of each type, printed so that the native
   build's output is the reference. */
#include "Check.h"

/* Pushes a fixed list of edge values through arithmetic, bit operations and bit-fields, and
   reports the results as text. VALUES gives the same 20 entries to TABLE, which stamps out a
   function for one integer type, and to BitTable, which narrows 64-bit operands to the smaller
   widths. Both pair the list with itself, fold the results of all 400 pairs into an
   order-dependent hash, and print only neighbouring pairs. The bit-field functions update packed
   structs; Global96 and Flags96 keep their changes between calls. */
#define VALUES(T) \
  { \
    (T)0, (T)1, (T)-1, (T)2, (T)7, (T)-7, (T)0x7F, (T)0x80, (T)0xFF, (T)0x7FFF, (T)0x8000, (T)0xFFFF, (T)0x7FFFFFFF, \
        (T)0x80000000u, (T)0xFFFFFFFFu, (T)0x123456789ABCDEFull, (T)0x8000000000000000ull, (T)0x7FFFFFFFFFFFFFFFull, \
        (T)-3, (T)100 \
  }

/* Keeps the optimizer from folding the table into constants at -O2. */
static volatile int Opaque = 0;

/* R[8] and R[16] hold one bit per test: equal operands give 2 + 8 + 16 = 26 in R[8]. For INT8 with
   A = -128 and B = 127 the sum fits but the difference and the product do not, so R[16] is 2 + 4 =
   6. Division is skipped for a zero B, and for B = -1 in signed types, where the minimum divided
   by -1 does not fit. Taking J modulo the width keeps shift counts below the width of T. */
#define TABLE(T, NAME) \
  static void NAME(void) { \
    T Values[] = VALUES(T); \
    UINT64 Hash = 1469598103934665603ull; \
    for (unsigned I = 0; I < ARRAY_SIZE(Values); ++I) \
      for (unsigned J = 0; J < ARRAY_SIZE(Values); ++J) { \
        T A = Values[I + Opaque], B = Values[J]; \
        UINT64 R[17]; \
        T Out; \
        R[0] = (UINT64)(T)(A + B); \
        R[1] = (UINT64)(T)(A - B); \
        R[2] = (UINT64)(T)(A * B); \
        R[3] = B != 0 && !((T)-1 < 0 && B == (T)-1) ? (UINT64)(T)(A / B) : 0; \
        R[4] = B != 0 && !((T)-1 < 0 && B == (T)-1) ? (UINT64)(T)(A % B) : 0; \
        R[5] = (UINT64)(T)(A & B) ^ ((UINT64)(T)(A | B) << 1) ^ ((UINT64)(T)(A ^ B) << 2); \
        R[6] = (UINT64)(T)(A << (J % (sizeof(T) * 8))); \
        R[7] = (UINT64)(T)(A >> (J % (sizeof(T) * 8))); \
        R[8] = (A < B) | (A <= B) << 1 | (A > B) << 2 | (A >= B) << 3 | (A == B) << 4 | (A != B) << 5; \
        R[9] = (UINT64)(T)~A ^ (UINT64)(T)-A ^ (UINT64)!A; \
        R[10] = (UINT64)(INT64)A; \
        R[11] = (UINT64)(INT8)A ^ (UINT64)(UINT8)A << 8 ^ (UINT64)(INT16)A << 16 ^ (UINT64)(UINT16)A << 24; \
        R[12] = (UINT64)(INT32)A ^ (UINT64)(UINT32)A << 7; \
        R[13] = A > B ? (UINT64)A : (UINT64)B; \
        R[14] = (UINT64)(T)(A * 3 + B / 2); \
        R[15] = (UINT64)(T)(((UINT64)A >> 3) | ((UINT64)B << 61)); \
        R[16] = (UINT64)__builtin_add_overflow(A, B, &Out) | (UINT64)__builtin_sub_overflow(A, B, &Out) << 1 | \
                (UINT64)__builtin_mul_overflow(A, B, &Out) << 2; \
        for (unsigned K = 0; K < 17; ++K) Hash = (Hash ^ R[K]) * 1099511628211ull; \
        if (I == J + 1) \
          Print(#T " %llx %llx: %llx %llx %llx %llx %llx\n", (UINT64)A, (UINT64)B, R[0], R[2], R[3], R[8], R[16]); \
      } \
    Print(#T " hash %llx\n", Hash); \
  }

TABLE(INT8, TableInt8)
TABLE(UINT8, TableUint8)
TABLE(INT16, TableInt16)
TABLE(UINT16, TableUint16)
TABLE(INT32, TableInt32)
TABLE(UINT32, TableUint32)
TABLE(INT64, TableInt64)
TABLE(UINT64, TableUint64)

/* Byte swaps, bit reversal, bit counts and saturating sums and differences, at every
   width: the builtins and the spellings in C that the optimizer turns into the same. */
static UINT64 SwapBytes32(UINT32 X) {
  /* Each term moves one byte to its mirrored place: 0x11223344 gives 0x11, 0x2200, 0x330000 and
     0x44000000, together 0x44332211. */
  return (UINT64)((X >> 24) | ((X >> 8) & 0xFF00) | ((X << 8) & 0xFF0000) | (X << 24));
}

static void BitTable(void) {
  UINT64 Values[] = VALUES(UINT64);
  UINT64 Hash = 1469598103934665603ull;
  for (unsigned I = 0; I < ARRAY_SIZE(Values); ++I)
    for (unsigned J = 0; J < ARRAY_SIZE(Values); ++J) {
      UINT64 A = Values[I + Opaque], B = Values[J];
      UINT8 A8 = (UINT8)A, B8 = (UINT8)B;
      UINT16 A16 = (UINT16)A, B16 = (UINT16)B;
      UINT32 A32 = (UINT32)A, B32 = (UINT32)B;
      INT32 S32 = (INT32)A32, T32 = (INT32)B32;
      INT64 S64 = (INT64)A, T64 = (INT64)B, Out;
      UINT64 R[8];
      R[0] = __builtin_bswap16(A16) ^ (UINT64)__builtin_bswap32(A32) << 16 ^ __builtin_bswap64(A) ^ SwapBytes32(B32);
      R[1] = __builtin_bitreverse8(A8) ^ (UINT64)__builtin_bitreverse16(A16) << 8 ^
             (UINT64)__builtin_bitreverse32(A32) << 24 ^ __builtin_bitreverse64(A);
      /* Each count is below 100, so it gets two decimal digits of its own: all ones gives
         64321608. */
      R[2] = (UINT64)__builtin_popcount(A8) + 100u * (UINT64)__builtin_popcount(A16) +
             10000u * (UINT64)__builtin_popcount(A32) + 1000000u * (UINT64)__builtin_popcountll(A);
      /* The count builtins are undefined for zero, so zero yields 7 instead. Each width is tested
         after narrowing: 0x80000000 is nonzero as A32 but zero as A16. */
      R[3] = A ? (UINT64)__builtin_clzll(A) + 100u * (UINT64)__builtin_ctzll(A) : 7;
      R[3] = R[3] * 10000 + (A32 ? (UINT64)__builtin_clz(A32) + 100u * (UINT64)__builtin_ctz(A32) : 7);
      R[3] = R[3] * 10000 + (A16 ? (UINT64)__builtin_clzs(A16) + 100u * (UINT64)__builtin_ctzs(A16) : 7);
      UINT8 Sum8 = (UINT8)(A8 + B8);
      UINT64 Sum64 = A + B;
      R[4] = (Sum8 < A8 ? 0xFF : Sum8) ^ (UINT64)(A16 > B16 ? A16 - B16 : 0) << 8 ^
             (UINT64)(A32 + B32 < A32 ? 0xFFFFFFFFu : A32 + B32) << 24 ^ (Sum64 < A ? ~0ull : Sum64);
      /* Two INT32 values cannot overflow in 64 bits, so the clamp sees the exact sum: 0x7FFFFFFF +
         1 is cut back to 0x7FFFFFFF. */
      INT64 Wide = (INT64)S32 + T32;
      R[5] = (UINT64)(Wide > 0x7FFFFFFF ? 0x7FFFFFFF : Wide < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : Wide);
      Wide = (INT64)S32 - T32;
      R[6] = (UINT64)(Wide > 0x7FFFFFFF ? 0x7FFFFFFF : Wide < -0x7FFFFFFF - 1 ? -0x7FFFFFFF - 1 : Wide);
      /* A sum overflows only with operands of equal sign and a difference only with opposite
         signs, so in both cases the sign of S64 alone tells which limit to use. */
      R[7] = (UINT64)(__builtin_add_overflow(S64, T64, &Out)
                          ? (S64 < 0 ? (INT64)0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFll)
                          : Out) ^
             (UINT64)(__builtin_sub_overflow(S64, T64, &Out)
                          ? (S64 < 0 ? (INT64)0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFll)
                          : Out)
                 << 1;
      for (unsigned K = 0; K < 8; ++K) Hash = (Hash ^ R[K]) * 1099511628211ull;
      /* R[2], R[5] and R[6] reach the output only through the hash. */
      if (I == J + 1) Print("bits %llx %llx: %llx %llx %llx %llx %llx\n", A, B, R[0], R[1], R[3], R[4], R[7]);
    }
  Print("bits hash %llx\n", Hash);
}

/* Bit-fields and odd widths, which the optimizer turns into masks and i24-style types. */
struct Fields {
  unsigned A : 3;
  signed B : 5;
  unsigned C : 24;
  UINT64 D : 40;
  signed E : 17;
};

/* Packed bit-fields: the optimizer reads and writes them as 3-, 5-, 6- and 7-byte units. */
#pragma pack(1)
struct Packed {
  UINT8 Tag;
  UINT32 A : 24;
  UINT64 B : 40;
  UINT64 C : 48;
  INT64 D : 56;
};
#pragma pack()

static void PackedFields(void) {
  struct Packed P[3];
  for (int I = 0; I < 3; ++I) {
    P[I].Tag = (UINT8)(0xF0 + I);
    P[I].A = 0xABCDEFu + (UINT32)I + (UINT32)Opaque;
    P[I].B = 0x123456789Aull * (UINT64)(I + 1);
    P[I].C = 0xFEDCBA987654ull - (UINT64)I;
    P[I].D = -0x12345678901234ll + I;
  }
  for (int I = 0; I < 3; ++I) {
    P[I].A += 0x111111;
    /* C has 48 bits and B 40, so the top byte of C is dropped: the first element gets 0x123456789A
       ^ 0xDCBA987654 = 0xCE8ECE0ECE. */
    P[I].B ^= P[I].C;
    P[I].D = P[I].D * 3;
    Print("packed %x %x %llx %llx %lld\n", P[I].Tag, P[I].A, (UINT64)P[I].B, (UINT64)P[I].C, (INT64)P[I].D);
  }
  CHECK(sizeof(struct Packed) == 1 + 3 + 5 + 6 + 7 && P[1].Tag == 0xF1);
}

/* A packed bit-field global used only in place: the optimizer keeps it as one 96-bit
   integer, initializer included. */
#pragma pack(1)
struct Packed96 {
  signed F0 : 14;
  unsigned F1 : 13;
  unsigned F2 : 28;
  signed F3 : 23;
  unsigned F4 : 12;
};
#pragma pack()
static struct Packed96 Global96 = {-20, 22, 10691, 712, 15};

static void PackedGlobal(void) {
  /* Three rounds take F2 from 10691 to 10706 and F0 from -20 to -29; the other fields must come
     through unchanged. */
  for (int K = 0; K < 3 + Opaque; ++K) {
    Global96.F2 += 5;
    Global96.F0 -= 3;
  }
  Print("packed global %d %u %u %d %u\n", Global96.F0, Global96.F1, Global96.F2, Global96.F3, Global96.F4);
}

/* A compare stored into a bit-field of a packed 96-bit unit: the optimizer selects
   between two 96-bit constants on the compare. */
#pragma pack(1)
struct Packed96Flags {
  signed F0 : 19;
  unsigned F1 : 30;
  signed F2 : 4;
  signed F3 : 9;
  signed F4 : 9;
  unsigned F5 : 19;
  signed F6 : 3;
};
#pragma pack()
static struct Packed96Flags Flags96 = {617, 20020, 1, -12, -14, 438, -1};

/* X || Limit is 0 or 1, so the flag is set exactly when Limit exceeds 1, whatever X is. F3 is
   signed but 9 bits wide, so it reads back as 1. */
__attribute__((noinline)) static void SetFlag96(UINT64 Limit, INT64 X) { Flags96.F3 = (X || Limit) < Limit; }

static void PackedCompare(void) {
  static const UINT64 Limits[] = {0, 1, 2, 0xFFFFFFFFFFFFFFF0ull};
  for (unsigned K = 0; K < ARRAY_SIZE(Limits); ++K)
    for (INT64 X = 0; X <= 1; ++X) {
      SetFlag96(Limits[K] + (UINT64)Opaque, X);
      Print("packed compare %llx %lld: %d %d %u\n", Limits[K], X, Flags96.F3, Flags96.F4, Flags96.F5);
    }
}

int main(void) {
  PackedFields();
  PackedGlobal();
  PackedCompare();
  TableInt8();
  TableUint8();
  TableInt16();
  TableUint16();
  TableInt32();
  TableUint32();
  TableInt64();
  TableUint64();
  BitTable();
  struct Fields F = {5, -3, 0xABCDEF, 0x123456789Aull, -1000};
  for (int I = 0; I < 5 + Opaque; ++I) {
    /* A is reduced modulo 8: 5 + 5 * 3 = 20 leaves 4, the value checked below. B passes -10 and
       then wraps from -17 to 15. */
    F.A += 3;
    F.B -= 7;
    F.C = F.C * 3 + 1;
    F.D += F.C;
    F.E = F.E * 5 - F.B;
  }
  Print("fields %u %d %u %llx %d\n", F.A, F.B, F.C, (UINT64)F.D, F.E);
  CHECK(F.A == 4);
  INT32 Min = (INT32)0x80000000u;
  CHECK(Min / 2 == -0x40000000);
  /* The unsigned shift brings in zeros, while the signed one copies the sign bit. */
  CHECK((UINT32)Min >> 31 == 1 && Min >> 31 == -1);
  CHECK((INT64)(INT8)0x80 == -128 && (UINT64)(UINT8)0x80 == 128);
  return Failures;
}
