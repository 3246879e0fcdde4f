/* Recursion without end, each call handed its caller's frame so that the calls cannot
   become a loop: the VM stack runs out. */
#include <stdio.h>

static int Depth(volatile char *Caller) {
  volatile char Frame[64];
  Frame[0] = (char)(Caller[0] + 1);
  return Depth(Frame) + Frame[1];
}

int main(void) {
  volatile char Start[64] = {0};
  printf("before\n");
  printf("%d\n", Depth(Start));
  printf("not reached\n");
  return 0;
}
