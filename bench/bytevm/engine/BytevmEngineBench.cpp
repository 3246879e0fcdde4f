// EBC workload benchmark of the execution engine, against the same work in native C.
//
//   bench_bytevm_engine                      Google Benchmark runs of every workload, EBC and native
//   bench_bytevm_engine --summary            per workload: EBC instructions per run, EBC
//                                            instructions per second, interpreted / native time;
//                                            then the C versions compiled by ebc-cc -O2 against
//                                            the hand-encoded ones
//   bench_bytevm_engine --count NAME         EBC instructions one run of NAME executes
//   bench_bytevm_engine --run NAME REPEATS   runs NAME's EBC only, for callgrind.sh
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bytevm/engine/Workloads.h"

namespace {

void EbcBenchmark(benchmark::State &St, const Workload *W) {
  VmRunner Vm(*W);
  uint64_t Instructions = Vm.CountInstructions();
  for (auto _ : St) {
    benchmark::DoNotOptimize(Vm.Run());
  }
  St.counters["ebc_insns"] = static_cast<double>(Instructions);
  St.counters["ebc_insns_per_s"] = benchmark::Counter(
      static_cast<double>(Instructions) * static_cast<double>(St.iterations()), benchmark::Counter::kIsRate);
}

void NativeBenchmark(benchmark::State &St, const Workload *W) {
  for (auto _ : St) {
    benchmark::DoNotOptimize(W->Native());
  }
}

// Seconds per call of Fn, timed over at least a quarter of a second.
template <typename F>
double SecondsPerCall(F Fn) {
  using Clock = std::chrono::steady_clock;
  uint64_t Calls = 0;
  auto Start = Clock::now();
  double Elapsed = 0;
  do {
    for (int I = 0; I < 8; I++) {
      benchmark::DoNotOptimize(Fn());
    }
    Calls += 8;
    Elapsed = std::chrono::duration<double>(Clock::now() - Start).count();
  } while (Elapsed < 0.25);
  return Elapsed / static_cast<double>(Calls);
}

const Workload *Find(const char *Name) {
  for (const Workload &W : Workloads()) {
    if (std::strcmp(W.Name, Name) == 0) {
      return &W;
    }
  }
  std::fprintf(stderr, "no workload named %s\n", Name);
  return nullptr;
}

int Summary() {
  std::printf("%-12s %12s %14s %14s %16s %10s\n", "workload", "ebc insns", "ebc us/run", "native us/run", "ebc insns/s",
              "ebc/native");
  for (const Workload &W : Workloads()) {
    VmRunner Vm(W);
    uint64_t Instructions = Vm.CountInstructions();
    double Ebc = SecondsPerCall([&] { return Vm.Run(); });
    double Native = SecondsPerCall(W.Native);
    std::printf("%-12s %12llu %14.1f %14.2f %16.3e %10.1f\n", W.Name, static_cast<unsigned long long>(Instructions),
                Ebc * 1e6, Native * 1e6, static_cast<double>(Instructions) / Ebc, Ebc / Native);
  }
  std::printf("\n%-12s %12s %12s %10s %14s %14s\n", "ebc-cc -O2", "hand insns", "C insns", "C/hand", "hand us/run",
              "C us/run");
  for (const Workload &W : Workloads()) {
    VmRunner Hand(W), C(W, C_WORKLOAD_DIR);
    uint64_t HandInstructions = Hand.CountInstructions(), CInstructions = C.CountInstructions();
    double HandTime = SecondsPerCall([&] { return Hand.Run(); }), CTime = SecondsPerCall([&] { return C.Run(); });
    std::printf("%-12s %12llu %12llu %10.2f %14.1f %14.1f\n", W.Name, static_cast<unsigned long long>(HandInstructions),
                static_cast<unsigned long long>(CInstructions),
                static_cast<double>(CInstructions) / static_cast<double>(HandInstructions), HandTime * 1e6,
                CTime * 1e6);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--summary") == 0) {
    return Summary();
  }
  if (argc >= 3 && std::strcmp(argv[1], "--count") == 0) {
    const Workload *W = Find(argv[2]);
    if (W == nullptr) {
      return 2;
    }
    VmRunner Vm(*W);
    std::printf("%llu\n", static_cast<unsigned long long>(Vm.CountInstructions()));
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "--run") == 0) {
    const Workload *W = Find(argv[2]);
    if (W == nullptr) {
      return 2;
    }
    VmRunner Vm(*W);
    uint64_t Sum = 0;
    for (long I = std::stol(argv[3]); I > 0; I--) {
      Sum += Vm.Run();
    }
    std::printf("%llu\n", static_cast<unsigned long long>(Sum));
    return 0;
  }
  for (const Workload &W : Workloads()) {
    benchmark::RegisterBenchmark((std::string("ebc/") + W.Name).c_str(), EbcBenchmark, &W);
    benchmark::RegisterBenchmark((std::string("native/") + W.Name).c_str(), NativeBenchmark, &W);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
