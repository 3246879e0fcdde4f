// Read and start-up costs of the configuration database over 10, 1,000 and 10,000 tokens.
#include <benchmark/benchmark.h>

#include "bench/configdb/database/BenchDatabase.h"
#include "configdb/services/TokenRead.h"

namespace {

void Sizes(benchmark::internal::Benchmark *Bench) {
  for (int Tokens : {10, 1000, 10000}) Bench->Arg(Tokens);
}

// The database of the benchmark's size, assembled.
benchdb::Targets Prepare(const benchmark::State &State) {
  return benchdb::Assemble(benchdb::BuildImages((unsigned)State.range(0)), (unsigned)State.range(0));
}

void Get32ByNumber(benchmark::State &State) {
  benchdb::Targets Target = Prepare(State);
  for (auto _ : State) benchmark::DoNotOptimize(Get32(Target.Last32));
}
BENCHMARK(Get32ByNumber)->Apply(Sizes);

void Get32ByGuid(benchmark::State &State) {
  benchdb::Targets Target = Prepare(State);
  for (auto _ : State) benchmark::DoNotOptimize(Get32InSpace(&benchdb::Space, Target.LastEx));
}
BENCHMARK(Get32ByGuid)->Apply(Sizes);

// A pointer read as a caller makes it: the value pointer and the size in force.
void PointerRead(benchmark::State &State) {
  benchdb::Targets Target = Prepare(State);
  for (auto _ : State) {
    benchmark::DoNotOptimize(LocateTokenValue(Target.LastPointer, 0));
    benchmark::DoNotOptimize(GetTokenSize(Target.LastPointer));
  }
}
BENCHMARK(PointerRead)->Apply(Sizes);

// Includes the emulated GetVariable (two map look-ups) and a pool buffer.
void HiiRead(benchmark::State &State) {
  benchdb::Targets Target = Prepare(State);
  for (auto _ : State) benchmark::DoNotOptimize(Get32(Target.Hii));
}
BENCHMARK(HiiRead)->Apply(Sizes);

// Start-up: section read, copy, validation of both images and records, list set-up.
void Assemble(benchmark::State &State) {
  auto Images = benchdb::BuildImages((unsigned)State.range(0));
  benchdb::Assemble(Images, (unsigned)State.range(0));
  for (auto _ : State) {
    State.PauseTiming();
    emulated::LoadImages(Images);
    State.ResumeTiming();
    benchmark::DoNotOptimize(emulated::Current.Start());
  }
}
BENCHMARK(Assemble)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
