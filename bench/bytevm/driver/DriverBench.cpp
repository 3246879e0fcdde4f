// Cost of the native/VM crossings of the bytecode driver library:
//   ThunkCallReturn   native call through a function thunk into EBC code that returns at once;
//   CallexNative      one CALLEX from EBC code to a native function that returns at once;
//   CallexThunk       one CALLEX from EBC code to a thunk of an EBC function that returns at once.
// The CALLEX cases run 100 calls per execution; their time and counts are per CALLEX.
//
// `DriverBench --count CASE N` runs CASE N times outside the benchmark framework (N
// executions of the thunk call, or 100 x N CALLEXes) for callgrind.sh, which takes the
// difference of two counts so that start-up cancels out.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytevm/driver/DebugSupport.h"
#include "bytevm/driver/Thunks.h"
#include "bytevm/driver/VmStackPool.h"
#include "platform/DriverGlobals.h"
#include "platform/Pool.h"
#include "tools/ebc-as/EbcEncoder.h"

namespace {

constexpr int kCallsPerExecution = 100;

// Just enough firmware for the library: pool (code pool executable) and TPL.
uint8_t *CodeArena;
size_t CodeUsed;
EFI_STATUS EFIAPI Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  if (Type == EfiBootServicesCode) {
    *Buffer = CodeArena + CodeUsed;
    CodeUsed += (Size + 15) & ~size_t{15};
  } else {
    *Buffer = std::malloc(Size);
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI Free(VOID *) { return EFI_SUCCESS; }
EFI_TPL EFIAPI Raise(EFI_TPL) { return TPL_APPLICATION; }
VOID EFIAPI Restore(EFI_TPL) {}
EFI_BOOT_SERVICES Services;
EFI_SYSTEM_TABLE Table;

UINT64 EFIAPI NativeReturn() { return 0; }

using Function = UINT64(EFIAPI *)();

struct Programs {
  std::vector<uint8_t> Ret, CallexNative, CallexThunk;
  Function ThunkCallReturn, ThunkCallexNative, ThunkCallexThunk;
};

Function MakeThunk(const std::vector<uint8_t> &Code) {
  VOID *Thunk = nullptr;
  if (BuildThunk(nullptr, (VOID *)Code.data(), &Thunk, 0) != EFI_SUCCESS) std::abort();
  return (Function)Thunk;
}

std::vector<uint8_t> RepeatedCallex(uint64_t Target) {
  ebc::Program P;
  P.Movi(64, ebc::R(1), (int64_t)Target);
  for (int Call = 0; Call < kCallsPerExecution; ++Call) P.Call32(ebc::R(1), /*Relative=*/false, /*Native=*/true);
  P.Ret();
  return P.Finish();
}

Programs &Setup() {
  static Programs *Built = [] {
    CodeArena =
        (uint8_t *)mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Services.AllocatePool = Allocate;
    Services.FreePool = Free;
    Services.RaiseTPL = Raise;
    Services.RestoreTPL = Restore;
    Table.BootServices = &Services;
    CaptureDriverGlobals((EFI_HANDLE)1, &Table);
    if (InitVmStackPool() != EFI_SUCCESS) std::abort();
    auto *P = new Programs;
    ebc::Program Ret;
    Ret.Ret();
    P->Ret = Ret.Finish();
    P->ThunkCallReturn = MakeThunk(P->Ret);
    P->CallexNative = RepeatedCallex((uint64_t)&NativeReturn);
    P->ThunkCallexNative = MakeThunk(P->CallexNative);
    P->CallexThunk = RepeatedCallex((uint64_t)P->ThunkCallReturn);
    P->ThunkCallexThunk = MakeThunk(P->CallexThunk);
    return P;
  }();
  return *Built;
}

void ThunkCallReturn(benchmark::State &State) {
  Function F = Setup().ThunkCallReturn;
  for (auto _ : State) benchmark::DoNotOptimize(F());
  State.SetItemsProcessed(State.iterations());
}
// One execution makes kCallsPerExecution CALLEXes; times and counts are per CALLEX.
void RunCallexes(benchmark::State &State, Function F) {
  for (auto _ : State) benchmark::DoNotOptimize(F());
  State.SetItemsProcessed(State.iterations() * kCallsPerExecution);
  State.counters["ns_per_callex"] = benchmark::Counter(State.iterations() * kCallsPerExecution,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void CallexNative(benchmark::State &State) { RunCallexes(State, Setup().ThunkCallexNative); }
void CallexThunk(benchmark::State &State) { RunCallexes(State, Setup().ThunkCallexThunk); }
BENCHMARK(ThunkCallReturn);
BENCHMARK(CallexNative);
BENCHMARK(CallexThunk);

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    Programs &P = Setup();
    std::string Case = argv[2];
    long Count = std::atol(argv[3]);
    Function F = Case == "ThunkCallReturn" ? P.ThunkCallReturn
                 : Case == "CallexNative"  ? P.ThunkCallexNative
                 : Case == "CallexThunk"   ? P.ThunkCallexThunk
                                           : nullptr;
    if (F == nullptr) {
      std::fprintf(stderr, "unknown case %s\n", argv[2]);
      return 2;
    }
    for (long Run = 0; Run < Count; ++Run) F();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
