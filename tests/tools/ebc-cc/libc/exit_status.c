/* exit from a nested call ends the program with its status; what stdout holds is
   written first. */
#include <stdio.h>
#include <stdlib.h>

static void Finish(int Depth) {
  if (Depth == 0) {
    printf("leaving without a line break, ");
    fprintf(stderr, "exit 3 from depth 0\n");
    exit(3);
  }
  Finish(Depth - 1);
  printf("not reached\n");
}

int main(void) {
  printf("before\n");
  Finish(5);
  return 0;
}
