// The sweep both drivers share: one run without a fault counts the pool allocations of
// the start and the workload, then each of them fails in turn in a run of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/Uefi.h"

namespace robustness {

struct SweepRun {
  EFI_STATUS Start = EFI_NOT_STARTED;
  uint64_t Allocations = 0;  // made by the run, failed one included
};

// Runs RunOnce(0), then RunOnce(K) for every allocation K it made; RunOnce checks each
// outcome itself. At least one start must fail and at least one must get through to the
// workload, or the sweep swept nothing.
inline void SweepEveryAllocation(const char *Driver, const std::function<SweepRun(uint64_t FailAt)> &RunOnce) {
  SweepRun Clean = RunOnce(0);
  ASSERT_EQ(Clean.Start, EFI_SUCCESS);
  ASSERT_GT(Clean.Allocations, 0u);
  ::testing::Test::RecordProperty("allocations", std::to_string(Clean.Allocations));
  std::printf("%s: start and workload make %llu allocations; each failed in turn\n", Driver,
              (unsigned long long)Clean.Allocations);
  unsigned FailedStarts = 0;
  for (uint64_t K = 1; K <= Clean.Allocations; K++) FailedStarts += RunOnce(K).Start != EFI_SUCCESS;
  EXPECT_GE(FailedStarts, 1u);
  EXPECT_LT(FailedStarts, Clean.Allocations) << "every failure ended the start: the workload was never swept";
}

}  // namespace robustness
