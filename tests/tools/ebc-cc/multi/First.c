/* Two sources compiled apart (-c) and linked: each has a static Helper of its own,
   they share a global and call each other. */
#include "../programs/Check.h"

int Shared = 10;
int SecondTwice(int X);
static int Helper(int X) { return X + 1; }

int FirstPlusOne(int X) { return Helper(X); }

int main(void) {
  CHECK(SecondTwice(5) == 2 * (5 + 100) + Shared);
  Shared = 1;
  CHECK(SecondTwice(0) == 201);
  return Failures;
}
