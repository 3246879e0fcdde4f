// Costs of the configuration services (reads, writes, callbacks, names, the walk)
// through configdb.efi's own member tables, over 10, 1,000 and 10,000 tokens (all in
// the DXE image, half of them Ex tokens).
#include <benchmark/benchmark.h>

#include "bench/configdb/services/Operations.h"

namespace {

using benchsvc::Operation;

void Measure(benchmark::State &State, Operation Op, bool Unordered = false) {
  benchsvc::Targets Target;
  std::unique_ptr<configdb_test::ConfigDb> Db = benchsvc::Start((unsigned)State.range(0), &Target, Unordered);
  benchsvc::Prepare(*Db, Target, Op);
  UINT32 Round = 0;
  for (auto _ : State) {
    benchsvc::Run(*Db, Target, Op, Round++);
  }
}

void Sizes(benchmark::internal::Benchmark *Bench) {
  for (int Tokens : {10, 1000, 10000}) Bench->Arg(Tokens);
}

BENCHMARK_CAPTURE(Measure, Get32ByNumber, Operation::Get32)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, Get32ByGuid, Operation::Get32Guid)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetPtrByNumber, Operation::GetPtr)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetPtrByGuid, Operation::GetPtrGuid)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetSizeByNumber, Operation::GetSize)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetSizeByGuid, Operation::GetSizeGuid)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, Set32ByNumber, Operation::Set32)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, Set32ByGuid, Operation::Set32Guid)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, SetPtrByNumber, Operation::SetPtr)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, SetPtrByGuid, Operation::SetPtrGuid)->Apply(Sizes);
// Includes the emulated GetVariable (twice) and SetVariable, and a pool buffer.
BENCHMARK_CAPTURE(Measure, HiiWrite, Operation::HiiWrite)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, SetWithTwoCallbacks, Operation::SetTwoCallbacks)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetInfoWithName, Operation::GetInfoName)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, EnumerationWalk, Operation::Walk)->Apply(Sizes);
// The (GUID, number) members on an Ex table out of key order, the target entry last.
BENCHMARK_CAPTURE(Measure, Get32ByGuidUnordered, Operation::Get32Guid, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetPtrByGuidUnordered, Operation::GetPtrGuid, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, GetSizeByGuidUnordered, Operation::GetSizeGuid, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, Set32ByGuidUnordered, Operation::Set32Guid, true)->Apply(Sizes);
BENCHMARK_CAPTURE(Measure, SetPtrByGuidUnordered, Operation::SetPtrGuid, true)->Apply(Sizes);

}  // namespace
BENCHMARK_MAIN();
