/* BREAK 0 from an assembly helper: code that C cannot emit. */
#include <stdio.h>

void AsmBadBreak(void);

int main(void) {
  printf("before\n");
  AsmBadBreak();
  printf("not reached\n");
  return 0;
}
