/* A division by zero whose quotient is the program's result, so that the VM stores 0
   where the status is about to be returned. */
#include <stdio.h>

static volatile int Zero;

static int Divide(int X, int Y) { return X / Y; }

int main(void) {
  printf("before");
  return Divide(42, Zero);
}
