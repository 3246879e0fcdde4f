/* The engine benchmark's workloads written in C, compiled by ebc-cc -O2 (one raw
   program per workload, entered at its function); each computes what the
   hand-encoded version and the native C of Workloads.cpp compute. */
#include <Uefi.h>

UINT64 CAlu(UINT64 Seed, UINT64 Rounds) {
  UINT64 X = Seed, Acc = 0;
  for (UINT64 I = Rounds; I != 0; I--) {
    X = X * 6364136223846793005ULL + 1442695040888963407ULL;
    Acc ^= X >> 33;
  }
  return Acc;
}

UINT64 CCopy(CONST UINT64 *Source, UINT64 *Target, UINTN Words) {
  for (UINTN I = 0; I < Words; I++) Target[I] = Source[I];
  return Target[Words - 1];
}

UINT64 CCrc(CONST UINT8 *Data, UINTN Length) {
  UINT32 Crc = 0xFFFFFFFF;
  for (UINTN I = 0; I < Length; I++) {
    Crc ^= Data[I];
    for (int Bit = 0; Bit < 8; Bit++) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320 : Crc >> 1;
  }
  return ~Crc;
}

static UINT64 Fib(UINT64 N) { return N < 2 ? N : Fib(N - 1) + Fib(N - 2); }
UINT64 CFib(UINT64 N) { return Fib(N); }

typedef struct NODE {
  struct NODE *Next;
  UINT32 Value;
  UINT32 Spare;
  UINT64 Weight;
  UINT64 Extra;
} NODE;

UINT64 CWalk(CONST NODE *Head) {
  UINT64 Sum = 0;
  for (CONST NODE *N = Head; N; N = N->Next) {
    Sum += N->Value;
    Sum += N->Weight;
    Sum ^= N->Extra;
  }
  return Sum;
}
