/* C calling functions and reading a variable of an assembly source linked into the
   same image. */
#include "../programs/Check.h"

UINT64 AsmTriplePlusBias(UINT64 X);
extern UINT64 AsmBias;
UINT64 AsmScramble(UINT64 X);

/* Values held across calls into assembly, which keeps no register. */
__attribute__((noinline)) static UINT64 AcrossAssembly(UINT64 Rounds) {
  UINT64 A = 1, B = 2, C = 3;
  for (UINT64 K = 0; K < Rounds; K++) {
    A += AsmScramble(K);
    B = B * 3 + A;
    C ^= B + K;
  }
  return A ^ B ^ C;
}
__attribute__((noinline)) static UINT64 WithoutCalls(UINT64 Rounds) {
  UINT64 A = 1, B = 2, C = 3;
  for (UINT64 K = 0; K < Rounds; K++) {
    A += K + 1;
    B = B * 3 + A;
    C ^= B + K;
  }
  return A ^ B ^ C;
}

int main(void) {
  CHECK(AsmTriplePlusBias(4) == 17);
  AsmBias = 6;
  CHECK(AsmTriplePlusBias(1) == 9);
  CHECK(AcrossAssembly(20) == WithoutCalls(20));
  return Failures;
}
