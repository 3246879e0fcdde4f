/* A failed assert names the file, line, function and expression on stderr and aborts;
   under NDEBUG an assert does nothing. */
#include <stdio.h>

#define NDEBUG
#include <assert.h>
#undef NDEBUG
#include <assert.h>

static int Checked(int Value) {
  assert(Value < 10);
  return Value * 2;
}

int main(void) {
  printf("%d\n", Checked(4));
  fflush(stdout);
  printf("%d\n", Checked(12));
  return 0;
}
