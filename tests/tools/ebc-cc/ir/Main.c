/* Saturating arithmetic from Saturating.ll (LLVM IR, assembled into an ebc-cc object)
   against the values it must give. */
#include "../programs/Check.h"

/* Runs the 64-bit functions over a table of operand pairs and the narrower ones over literals.
   CHECK counts the mismatches and main returns the count. */
INT64 SatAdd64(INT64 A, INT64 B);
INT64 SatSub64(INT64 A, INT64 B);
INT8 SatAdd8(INT8 A, INT8 B);
INT16 SatSub16(INT16 A, INT16 B);
UINT8 SatAddU8(UINT8 A, UINT8 B);
UINT16 SatSubU16(UINT16 A, UINT16 B);

#define MAX64 0x7FFFFFFFFFFFFFFFll
/* Built by subtraction because 9223372036854775808 does not fit a signed long long literal. */
#define MIN64 (-MAX64 - 1)

static const struct {
  /* Sum is A + B and Difference A - B, clamped. With B = MIN64, A = -1 gives exactly MAX64, while
     A = 0 would give 2^63 and is clamped to MAX64. */
  INT64 A, B, Sum, Difference;
} Cases[] = {
    {1, 2, 3, -1},
    {5, -7, -2, 12},
    {MAX64, 1, MAX64, MAX64 - 1},
    {MAX64, -1, MAX64 - 1, MAX64},
    {MIN64, 1, MIN64 + 1, MIN64},
    {MIN64, -1, MIN64, MIN64 + 1},
    {-1, MIN64, MIN64, MAX64},
    {0, MIN64, MIN64, MAX64},
    {MIN64, MIN64, MIN64, 0},
    {MAX64, MAX64, MAX64, 0},
    {MAX64, MIN64, -1, MAX64},
};

int main(void) {
  for (unsigned K = 0; K < ARRAY_SIZE(Cases); ++K) {
    CHECK(SatAdd64(Cases[K].A, Cases[K].B) == Cases[K].Sum);
    CHECK(SatSub64(Cases[K].A, Cases[K].B) == Cases[K].Difference);
  }
  CHECK(SatAdd8(100, 100) == 127 && SatAdd8(-100, -100) == -128 && SatAdd8(-100, 50) == -50);
  CHECK(SatSub16(-30000, 10000) == -32768 && SatSub16(30000, -10000) == 32767 && SatSub16(5, 3) == 2);
  CHECK(SatAddU8(200, 100) == 255 && SatAddU8(1, 2) == 3 && SatAddU8(255, 0) == 255);
  CHECK(SatSubU16(3, 5) == 0 && SatSubU16(60000, 1) == 59999 && SatSubU16(7, 7) == 0);
  return Failures;
}
