/* C calling a function and reading a variable of an assembly source linked into the
   same image. */
#include "../programs/Check.h"

UINT64 AsmTriplePlusBias(UINT64 X);
extern UINT64 AsmBias;

int main(void) {
  CHECK(AsmTriplePlusBias(4) == 17);
  AsmBias = 6;
  CHECK(AsmTriplePlusBias(1) == 9);
  return Failures;
}
