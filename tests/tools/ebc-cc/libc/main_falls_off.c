/* main that ends without a return statement returns 0. */
#include <stdio.h>

static volatile int Sink;

int main(int Argc, char **Argv) {
  for (int I = 0; I < 3; ++I) Sink += I;
  printf("sink %d\n", Sink);
}
