/* A LOADSP to a dedicated register that does not exist: the VM raises an encoding
   exception of warning severity, after which it would go on. */
#include <stdio.h>

void AsmLoadspToRegister2(void);

int main(void) {
  printf("before\n");
  AsmLoadspToRegister2();
  printf("not reached\n");
  return 0;
}
