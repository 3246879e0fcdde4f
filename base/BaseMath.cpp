#include "base/BaseLib.h"

UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

INT64 DivS64x64Remainder(INT64 Dividend, INT64 Divisor, INT64 *Remainder) {
  // The one quotient that does not fit: the processor would fault on it.
  if (Divisor == -1) {
    if (Remainder != NULL) {
      *Remainder = 0;
    }
    return (INT64)(0 - (UINT64)Dividend);
  }
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}
