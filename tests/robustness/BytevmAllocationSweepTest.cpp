// The allocation sweep of bytevm.efi: the driver start and the crossing workload run once
// without a fault to count their pool allocations, then once for each k with the k-th
// allocation failing. Every run must end in success or EFI_OUT_OF_RESOURCES, install
// either both protocols or neither, give back every block it does not keep, and still
// compute the exact result whenever the protocols are there and the thunks could be made.
#include <gtest/gtest.h>

#include "hostfw/Firmware.h"
#include "platform/DebugSupport.h"
#include "tests/robustness/BytevmWorkload.h"

namespace {

using robustness::CrossingWorkload;

const EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID_INIT;
const EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
const EFI_HANDLE EbcImage = (EFI_HANDLE)0x4242;

struct SweepRun {
  EFI_STATUS Start = EFI_SUCCESS;
  uint64_t Allocations = 0;
};

// One run with allocation FailAt failing (0: none). Checks every outcome it sees.
SweepRun RunOnce(uint64_t FailAt) {
  SCOPED_TRACE(testing::Message() << "allocation " << FailAt << " fails");
  SweepRun Run;
  hostfw::Firmware Fw;
  Fw.SetFailureHook([](const std::string &Message) { ADD_FAILURE() << "firmware: " << Message; });
  robustness::CodeArena Arena;
  CrossingWorkload Work = robustness::AddCrossingWorkload(Arena);

  hostfw::ImageLoad Load = Fw.LoadImageFile(BYTEVM_IMAGE_FILE);
  EXPECT_TRUE(Load) << Load.Error;
  if (!Load) return Run;
  size_t BlocksBeforeStart = Fw.LivePoolBlocks();
  Fw.ResetCallCounts();
  Fw.FailNthAllocation(FailAt);

  Run.Start = Fw.StartImage(Load.Handle);
  auto *Ebc = (EFI_EBC_PROTOCOL *)Fw.LocateProtocol(EbcGuid);
  auto *Debug = (EFI_DEBUG_SUPPORT_PROTOCOL *)Fw.LocateProtocol(DebugSupportGuid);
  if (Run.Start != EFI_SUCCESS) {
    EXPECT_EQ(Run.Start, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Ebc, nullptr) << "EFI_EBC_PROTOCOL stays installed after a failed start";
    EXPECT_EQ(Debug, nullptr) << "EFI_DEBUG_SUPPORT_PROTOCOL stays installed after a failed start";
    EXPECT_EQ(Fw.LivePoolBlocks(), BlocksBeforeStart) << "a failed start keeps pool blocks";
    Run.Allocations = Fw.CallCount(hostfw::Service::AllocatePool);
    return Run;
  }
  EXPECT_NE(Ebc, nullptr);
  EXPECT_NE(Debug, nullptr);
  if (Ebc == nullptr || Debug == nullptr) return Run;
  size_t BlocksAfterStart = Fw.LivePoolBlocks();

  void *Thunk = nullptr;
  EFI_STATUS Created = Ebc->CreateThunk(Ebc, EbcImage, (void *)Work.Entry, &Thunk);
  if (Created == EFI_SUCCESS) {
    uint64_t Result = robustness::CallImageThunk(Thunk, EbcImage, Fw.SystemTable());
    // BREAK 5 without pool ends the run with R7 still at the slot; a nested entry with no
    // free VM stack (the start kept fewer than two) returns EFI_OUT_OF_RESOURCES.
    EXPECT_TRUE(Result == CrossingWorkload::kResult || Result == Work.Slot || Result == EFI_OUT_OF_RESOURCES)
        << "result 0x" << std::hex << Result;
    if (FailAt == 0) EXPECT_EQ(Result, CrossingWorkload::kResult);
  } else {
    EXPECT_EQ(Created, EFI_OUT_OF_RESOURCES);
  }
  EFI_STATUS Unloaded = Ebc->UnloadImage(Ebc, EbcImage);
  EXPECT_TRUE(Unloaded == EFI_SUCCESS || (Created != EFI_SUCCESS && Unloaded == EFI_INVALID_PARAMETER))
      << hostfw::StatusName(Unloaded);
  EXPECT_EQ(Fw.LivePoolBlocks(), BlocksAfterStart) << "unloading the EBC image leaves thunk blocks behind";
  Run.Allocations = Fw.CallCount(hostfw::Service::AllocatePool);
  return Run;
}

TEST(BytevmAllocationSweep, EveryFailingAllocationEndsCleanly) {
  SweepRun Clean = RunOnce(0);
  ASSERT_EQ(Clean.Start, EFI_SUCCESS);
  ASSERT_GT(Clean.Allocations, 0u);
  RecordProperty("allocations", std::to_string(Clean.Allocations));
  std::printf("bytevm: start and crossing workload make %llu allocations; each failed in turn\n",
              (unsigned long long)Clean.Allocations);
  unsigned FailedStarts = 0;
  for (uint64_t K = 1; K <= Clean.Allocations; K++) FailedStarts += RunOnce(K).Start != EFI_SUCCESS;
  // The first allocation is the protocol instance: at least that start must fail.
  EXPECT_GE(FailedStarts, 1u);
  EXPECT_LT(FailedStarts, Clean.Allocations) << "every failure ended the start: the workload was never swept";
}

}  // namespace
