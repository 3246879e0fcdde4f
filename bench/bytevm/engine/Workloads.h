// EBC workloads for the engine benchmark, each with the same computation in C.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytevm/engine/VmState.h"
#include "tools/ebc-as/EbcEncoder.h"

struct Workload {
  const char *Name;
  ebc::Program (*Build)();
  // Sets the registers of a fresh execution (R1 to R6); the EBC result is R7.
  void (*Setup)(EBC_VM_STATE &State);
  uint64_t (*Native)();
  // The same work in C (CWorkloads.c): the function's name and its arguments.
  const char *CFunction;
  std::vector<uint64_t> (*CArguments)();
};

// Every workload, in a fixed order.
const std::vector<Workload> &Workloads();

// One VM ready to run a workload again and again: a VM stack with its guard word, the
// code, and an entry frame rebuilt for each run. Nothing is allocated per run.
class VmRunner {
 public:
  explicit VmRunner(const Workload &W);
  // The workload's C version, ebc-cc's raw program from Directory, entered with the
  // arguments in the VM stack slots an EBC call gives them.
  VmRunner(const Workload &W, const std::string &Directory);
  uint64_t Run();
  // EBC instructions one run executes, counted through single-step exceptions.
  uint64_t CountInstructions();

 private:
  const Workload &Work;
  std::vector<uint64_t> Stack;
  std::vector<uint8_t> Code;
  EBC_VM_STATE State{};
  std::vector<uint64_t> Arguments;
  bool C = false;
  void Prepare();
};
