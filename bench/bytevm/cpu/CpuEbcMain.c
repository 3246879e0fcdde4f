/* The CPU benchmark as an EBC application: `bytevm-cpu.efi KERNEL ITERATIONS` (the load
   options start with the image's own name) runs one kernel and prints "KERNEL ITERATIONS CHECKSUM" (checksum in sixteen
   hexadecimal digits), the line the native build prints for the same arguments. */
#include <EbcLib.h>

#include "CpuKernels.h"

static int ParseCount(const char *Text, CPU_U64 *Count) {
  CPU_U64 Value = 0;
  if (!*Text) return 0;
  for (; *Text; Text++) {
    if (*Text < '0' || *Text > '9') return 0;
    Value = Value * 10 + (CPU_U64)(*Text - '0');
  }
  *Count = Value;
  return 1;
}

int main(int Argc, char **Argv) {
  CPU_U64 Iterations;
  CPU_KERNEL Kernel = Argc == 3 ? CpuFindKernel(Argv[1]) : 0;
  if (!Kernel || !ParseCount(Argv[2], &Iterations)) {
    Print("usage: bytevm-cpu.efi KERNEL ITERATIONS (mulxor, listsort, matrix, statemachine, crc)\n");
    return 2;
  }
  CpuSetUp();
  CPU_U64 Checksum = Kernel(Iterations);
  /* Sixteen digits by a table: the same EBC instructions for every checksum, so that
     runs that differ only in their count differ only in the kernel's work. */
  char Digits[17];
  for (int N = 0; N < 16; N++) Digits[N] = "0123456789abcdef"[(Checksum >> (60 - 4 * N)) & 0xF];
  Digits[16] = 0;
  Print("%s %s %s\n", Argv[1], Argv[2], Digits);
  return 0;
}
