#include <gtest/gtest.h>

#include <cstdint>

#include "base/BaseLib.h"

namespace {

TEST(BaseMath, ShiftCountsAreTakenModulo64) {
  EXPECT_EQ(LShiftU64(1, 63), 0x8000000000000000ULL);
  EXPECT_EQ(LShiftU64(1, 64), 1u);
  // 65 modulo 64 is 1, so the top bit moves down one place.
  EXPECT_EQ(RShiftU64(0x8000000000000000ULL, 65), 0x4000000000000000ULL);
  EXPECT_EQ(ARShiftU64(0x8000000000000000ULL, 63), ~0ULL);
  EXPECT_EQ(ARShiftU64(0x4000000000000000ULL, 62), 1u);
  EXPECT_EQ(ARShiftU64(0x8000000000000000ULL, 128), 0x8000000000000000ULL);
}

TEST(BaseMath, Division) {
  struct Case {
    INT64 Dividend;
    INT64 Divisor;
    INT64 Quotient;
    INT64 Remainder;
  };
  const Case Cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {0, 5, 0, 0},
      {INT64_MIN, -1, INT64_MIN, 0},  // the quotient that does not fit wraps instead of faulting
      {INT64_MIN, 1, INT64_MIN, 0},
      {INT64_MAX, -1, -INT64_MAX, 0},
  };
  for (const Case &C : Cases) {
    INT64 Remainder = 99;
    EXPECT_EQ(DivS64x64Remainder(C.Dividend, C.Divisor, &Remainder), C.Quotient) << C.Dividend << "/" << C.Divisor;
    EXPECT_EQ(Remainder, C.Remainder);
    EXPECT_EQ(DivS64x64Remainder(C.Dividend, C.Divisor, nullptr), C.Quotient);
  }
  UINT64 Remainder = 0;
  EXPECT_EQ(DivU64x64Remainder(~0ULL, 10, &Remainder), 1844674407370955161ULL);
  EXPECT_EQ(Remainder, 5u);
  EXPECT_EQ(MultU64x64(0x100000000ULL, 0x100000001ULL), 0x100000000ULL);
}

}  // namespace
