/* The CPU benchmark built natively: `bytevm_cpu_native KERNEL ITERATIONS` prints the line
   the EBC application prints for the same arguments. */
#include <stdio.h>
#include <stdlib.h>

#include "CpuKernels.h"

int main(int Argc, char **Argv) {
  char *End = 0;
  CPU_KERNEL Kernel = Argc == 3 ? CpuFindKernel(Argv[1]) : 0;
  unsigned long long Iterations = Argc == 3 ? strtoull(Argv[2], &End, 10) : 0;
  if (!Kernel || End == Argv[2] || *End) {
    fprintf(stderr, "usage: bytevm_cpu_native KERNEL ITERATIONS (mulxor, listsort, matrix, statemachine, crc)\n");
    return 2;
  }
  CpuSetUp();
  printf("%s %s %016llx\n", Argv[1], Argv[2], Kernel(Iterations));
  return 0;
}
