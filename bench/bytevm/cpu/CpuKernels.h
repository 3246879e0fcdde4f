/* The CPU benchmark's integer kernels, one C source for the EBC application (ebc-cc -O2)
   and the native build (the host compiler at -O2). Each kernel runs its work Iterations
   times on data that CpuSetUp prepared and returns a checksum of the results, the same
   on both builds. */
#ifndef BENCH_BYTEVM_CPU_KERNELS_H
#define BENCH_BYTEVM_CPU_KERNELS_H

typedef unsigned long long CPU_U64;
typedef unsigned int CPU_U32;
typedef unsigned char CPU_U8;

typedef CPU_U64 (*CPU_KERNEL)(CPU_U64 Iterations);

typedef struct {
  const char *Name;
  CPU_KERNEL Run;
} CPU_KERNEL_ENTRY;

/* Fills the kernels' inputs; call once before any kernel. */
void CpuSetUp(void);

CPU_U64 CpuMulXor(CPU_U64 Iterations);
CPU_U64 CpuListSort(CPU_U64 Iterations);
CPU_U64 CpuMatrix(CPU_U64 Iterations);
CPU_U64 CpuStateMachine(CPU_U64 Iterations);
CPU_U64 CpuCrc(CPU_U64 Iterations);

/* The kernels by name, in the order the benchmark reports them, closed by a null Name. */
extern const CPU_KERNEL_ENTRY CpuKernelTable[];

/* The kernel called Name, or null. */
CPU_KERNEL CpuFindKernel(const char *Name);

#endif
