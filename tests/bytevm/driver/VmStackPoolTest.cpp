/*
 * Drives the pool of VM stacks through an initialization that runs short of memory and through
 * leases until none is left. The first test sets up and tears down the fixture itself for each
 * case, while the second fills the pool once and follows its owner slots as stacks are given back
 * by index or by owner.
 */
#include "tests/bytevm/driver/DriverFixture.h"

namespace {

using VmStackPoolTest = DriverTest;

TEST_F(VmStackPoolTest, InitKeepsTheStacksObtainedBeforeTheFirstFailure) {
  struct Case {
    unsigned FailAt;  // allocation that fails; 4 or more: none
    UINTN Count;
    EFI_STATUS Status;
  } Cases[] = {{0, 0, EFI_OUT_OF_RESOURCES}, {1, 1, EFI_SUCCESS}, {3, 3, EFI_SUCCESS}, {9, 4, EFI_SUCCESS}};
  for (const Case &C : Cases) {
    SetUp();
    // Two allocations in a row fail. With FailAt 1, an init that carried on would end with stacks
    // 0 and 3, a count of 2 instead of 1.
    Fw().FailAllocations = {C.FailAt, C.FailAt + 1};
    EXPECT_EQ(InitVmStackPool(), C.Status) << C.FailAt;
    EXPECT_EQ(VmStackPool.Count, C.Count) << C.FailAt;
    EXPECT_EQ(Fw().Live.size(), C.Count) << C.FailAt;
    EXPECT_EQ(FreeVmStackPool(), EFI_SUCCESS);
    EXPECT_TRUE(Fw().Live.empty());
    TearDown();
  }
  // The framework calls TearDown once more after the body, so the fixture must be set up again.
  SetUp();
}

TEST_F(VmStackPoolTest, LeasesGoInIndexOrderAtHighLevelUntilAllAreTaken) {
  ASSERT_EQ(InitVmStackPool(), EFI_SUCCESS);
  UINT8 *Base;
  UINTN Index;
  for (UINTN Expected = 0; Expected < VM_STACK_COUNT; ++Expected) {
    ASSERT_EQ(AcquireVmStack((VOID *)(0x100 + Expected), &Base, &Index), EFI_SUCCESS);
    EXPECT_EQ(Index, Expected);
    EXPECT_EQ(Base, VmStackPool.Buffer[Expected]);
  }
  EXPECT_EQ(AcquireVmStack(VM_STACK_OWNER_FUNCTION, &Base, &Index), EFI_OUT_OF_RESOURCES);
  // Four leases and the refused fifth raise the level once each.
  EXPECT_EQ(Fw().RaisedTo, std::vector<EFI_TPL>(5, TPL_HIGH_LEVEL));
  EXPECT_EQ(Fw().Tpl, (EFI_TPL)TPL_APPLICATION);

  ReleaseVmStack(2);
  ASSERT_EQ(AcquireVmStack(VM_STACK_OWNER_FUNCTION, &Base, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 2u);
  ReleaseImageVmStack((EFI_HANDLE)0x101);
  EXPECT_EQ(VmStackPool.Owner[1], nullptr);
  // No stack has this owner, so the other leases must stay.
  ReleaseImageVmStack((EFI_HANDLE)0x999);
  EXPECT_EQ(VmStackPool.Owner[3], (VOID *)0x103);
}

}  // namespace
