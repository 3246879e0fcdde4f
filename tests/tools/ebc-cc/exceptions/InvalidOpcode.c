/* An opcode the VM does not define, from an assembly helper. */
#include <stdio.h>

void AsmInvalidOpcode(void);

int main(void) {
  printf("before\n");
  AsmInvalidOpcode();
  printf("not reached\n");
  return 0;
}
