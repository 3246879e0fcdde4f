// Runs one service operation Count times inside MeasuredLoop, so that callgrind
// (--toggle-collect=MeasuredLoop) counts the host instructions of exactly those calls.
// usage: configdb_services_cost OPERATION TOKENS COUNT [unordered] (operations: see
// Operations.h; "unordered": the Ex table in reverse token order)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/configdb/services/Operations.h"

namespace {

configdb_test::ConfigDb *Db;
benchsvc::Targets Target;
benchsvc::Operation Op;

}  // namespace

extern "C" __attribute__((noinline)) void MeasuredLoop(long Count) {
  for (long Index = 0; Index < Count; Index++) {
    benchsvc::Run(*Db, Target, Op, (UINT32)Index);
  }
}

int main(int Count, char **Arguments) {
  if (Count != 4 && (Count != 5 || strcmp(Arguments[4], "unordered") != 0)) {
    fprintf(stderr, "usage: %s OPERATION TOKENS COUNT [unordered]\n", Arguments[0]);
    return 2;
  }
  size_t Index = 0;
  while (Index < (size_t)benchsvc::Operation::Count &&
         strcmp(benchsvc::OperationName((benchsvc::Operation)Index), Arguments[1]) != 0) {
    Index++;
  }
  if (Index == (size_t)benchsvc::Operation::Count) {
    fprintf(stderr, "unknown operation %s\n", Arguments[1]);
    return 2;
  }
  Op = (benchsvc::Operation)Index;
  std::unique_ptr<configdb_test::ConfigDb> Started = benchsvc::Start((unsigned)atoi(Arguments[2]), &Target, Count == 5);
  Db = Started.get();
  benchsvc::Prepare(*Db, Target, Op);
  MeasuredLoop(atol(Arguments[3]));
  return 0;
}
