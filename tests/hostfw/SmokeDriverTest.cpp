// Loads the smoke driver, a real PE32+ image, and checks each effect of its start.
#include <gtest/gtest.h>

#include <cstring>

#include "hostfw/Firmware.h"
#include "platform/BuildSettings.h"
#include "tests/hostfw/TestFiles.h"
#include "tests/hostfw/smoke/SmokeProtocol.h"

namespace {

// Starts the smoke driver inside an emulated firmware in the test process and compares what the
// driver recorded with what the firmware saw. Platform data, stored variables, the lock provider
// and injected faults have to be set up before Start, because the driver uses them while it
// starts. The driver publishes its record as a protocol, which Start looks up and returns.
const EFI_GUID kDriverFile = DRIVER_FILE_GUID_INIT;
const EFI_GUID kSmokeProtocol = SMOKE_PROTOCOL_GUID_INIT;
const EFI_GUID kSmokeHob = SMOKE_HOB_GUID_INIT;
const std::vector<uint8_t> kSection = {'r', 'a', 'w', ' ', 's', 'e', 'c', 't', 'i', 'o', 'n'};
const std::vector<uint8_t> kHobData = {1, 2, 3, 4, 5};

class SmokeDriverTest : public ::testing::Test {
 protected:
  // Loads and starts the smoke driver; returns its record, or null when it failed.
  SMOKE_PROTOCOL *Start(EFI_STATUS Expected = EFI_SUCCESS) {
    // These checks are EXPECT and not ASSERT because a fatal check can only be used in a function
    // that returns void. Callers test the returned pointer themselves.
    hostfw::ImageLoad Load = Fw.LoadImageFile(SMOKE_IMAGE);
    EXPECT_TRUE(Load) << Load.Error;
    Image = Load.Handle;
    EXPECT_EQ(Fw.StartImage(Image), Expected);
    return static_cast<SMOKE_PROTOCOL *>(Fw.LocateProtocol(kSmokeProtocol));
  }
  // Must be called before Start, as HOBs cannot be added once an image has started.
  void AddPlatformData() {
    Fw.AddFvRawSection(kDriverFile, kSection);
    Fw.AddGuidHob(kSmokeHob, kHobData);
  }

  hostfw::Firmware Fw;
  EFI_HANDLE Image = nullptr;
};

TEST_F(SmokeDriverTest, EachServiceHasItsEffect) {
  AddPlatformData();
  SMOKE_PROTOCOL *Smoke = Start();
  ASSERT_NE(Smoke, nullptr);
  EXPECT_EQ(Smoke->Signature, SMOKE_SIGNATURE);
  // Pool: aligned data, executable code.
  EXPECT_TRUE(Smoke->DataPoolAligned);
  EXPECT_EQ(Smoke->CodePoolResult, 42u);
  // TPL: the notification waited for RestoreTPL and ran at its own level.
  EXPECT_EQ(Smoke->TplBeforeRaise, TPL_APPLICATION);
  EXPECT_TRUE(Smoke->NotifyDeferred);
  EXPECT_EQ(Smoke->NotifyCount, 1u);
  EXPECT_EQ(Smoke->TplInNotify, TPL_CALLBACK);
  // The driver must leave the task priority level as it found it.
  EXPECT_EQ(Fw.CurrentTpl(), TPL_APPLICATION);
  // Own RAW section, in a pool block the volume allocated.
  ASSERT_EQ(Smoke->SectionStatus, EFI_SUCCESS);
  ASSERT_EQ(Smoke->SectionSize, kSection.size());
  EXPECT_EQ(std::memcmp(Smoke->Section, kSection.data(), kSection.size()), 0);
  // The HOB: 5 bytes of data padded to 8.
  EXPECT_EQ(Smoke->HobDataSize, 8u);
  // The sum 1+2+3+4+5 is 15 over all 8 bytes, so the three padding bytes are zero.
  EXPECT_EQ(Smoke->HobDataSum, 15u);
  // Variables.
  EXPECT_EQ(Smoke->GetVariableStatus, EFI_NOT_FOUND);
  EXPECT_EQ(Smoke->SetVariableStatus, EFI_SUCCESS);
  auto Counter = Fw.GetVariable(SMOKE_VARIABLE_NAME, kSmokeProtocol);
  ASSERT_TRUE(Counter.has_value());
  // The first start stores 1 as a little-endian 32-bit value.
  EXPECT_EQ(Counter->Data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(Counter->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // ConOut, with "\r\n" as "\n".
  EXPECT_EQ(Fw.ConsoleText(), "smoke: section r\nsmoke: started\n");
  // This test installs no lock provider, so the driver finds none and still starts.
  EXPECT_EQ(Smoke->LockStatus, EFI_NOT_FOUND);
  // The periodic timer runs on the virtual clock only.
  EXPECT_EQ(Smoke->TimerCount, 0u);
  // No tick comes until the test moves the clock. Three ticks in 30,000,000 units fit a period of
  // 10,000,000, one second in EFI's 100 ns units.
  Fw.AdvanceClock(30000000);
  EXPECT_EQ(Smoke->TimerCount, 3u);
  EXPECT_TRUE(Fw.Failures().empty());
  EXPECT_GE(Fw.CallCount(hostfw::Service::AllocatePool), 3u);
  EXPECT_EQ(Fw.CallCount(hostfw::Service::InstallMultipleProtocolInterfaces), 1u);
  // The image was relocated and has no unload function.
  const hostfw::ImageInfo *Info = Fw.FindImage(Image);
  ASSERT_NE(Info, nullptr);
  // Without at least one applied relocation the test would say nothing about relocating.
  EXPECT_GT(Info->RelocationCount, 0u);
  EXPECT_EQ(Fw.UnloadImage(Image), EFI_UNSUPPORTED);
}

TEST_F(SmokeDriverTest, LocksItsCounterThroughTheProvider) {
  // The driver looks for the provider during its start, so installing it later would be too late.
  Fw.InstallVariableLock();
  SMOKE_PROTOCOL *Smoke = Start();
  ASSERT_NE(Smoke, nullptr);
  EXPECT_EQ(Smoke->LockStatus, EFI_SUCCESS);
  ASSERT_EQ(Fw.LockRequests().size(), 1u);
  EXPECT_EQ(Fw.LockRequests()[0].Name, SMOKE_VARIABLE_NAME);
  // The operator is named in full because EFI_GUID is not a type of the hostfw namespace, so a
  // plain == would not find it there.
  EXPECT_TRUE(hostfw::operator==(Fw.LockRequests()[0].Guid, kSmokeProtocol));
  UINT32 Value = 0;
  // The casts are needed since the EFI signature takes pointers to non-const. The lock holds for
  // any caller, so a write from the test is refused as well.
  EXPECT_EQ(Fw.RuntimeServices()->SetVariable(const_cast<CHAR16 *>(SMOKE_VARIABLE_NAME),
                                              const_cast<EFI_GUID *>(&kSmokeProtocol), EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                              sizeof(Value), &Value),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(Fw.ConsoleText(), "smoke: locked SmokeStarts\nsmoke: started\n");
}

TEST_F(SmokeDriverTest, CountsOnFromAStoredVariable) {
  // 41 in little-endian order; the driver adds one and reports 42.
  const uint8_t Stored[] = {41, 0, 0, 0};
  Fw.SetVariable(SMOKE_VARIABLE_NAME, kSmokeProtocol, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                 Stored);
  SMOKE_PROTOCOL *Smoke = Start();
  ASSERT_NE(Smoke, nullptr);
  EXPECT_EQ(Smoke->GetVariableStatus, EFI_SUCCESS);
  EXPECT_EQ(Smoke->StartCount, 42u);
}

TEST_F(SmokeDriverTest, WithoutSectionOrHobBothAreNotFound) {
  SMOKE_PROTOCOL *Smoke = Start();
  ASSERT_NE(Smoke, nullptr);
  EXPECT_EQ(Smoke->SectionStatus, EFI_NOT_FOUND);
  EXPECT_EQ(Smoke->HobDataSize, 0u);
}

TEST_F(SmokeDriverTest, InjectedFaultsReachTheDriver) {
  // The read fails once and the write fails every time. The driver records both errors and still
  // starts, and the refused write leaves no variable.
  Fw.InjectVariableStatus(hostfw::Service::GetVariable, EFI_DEVICE_ERROR, 1);
  Fw.InjectVariableStatus(hostfw::Service::SetVariable, EFI_WRITE_PROTECTED, hostfw::kAlways);
  SMOKE_PROTOCOL *Smoke = Start();
  ASSERT_NE(Smoke, nullptr);
  EXPECT_EQ(Smoke->GetVariableStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(Smoke->SetVariableStatus, EFI_WRITE_PROTECTED);
  EXPECT_FALSE(Fw.GetVariable(SMOKE_VARIABLE_NAME, kSmokeProtocol).has_value());
}

TEST_F(SmokeDriverTest, FirstAllocationFailingStopsTheStart) {
  // Allocations are counted from 1. The start ends before the protocol is installed, so the lookup
  // returns null.
  Fw.FailNthAllocation(1);
  EXPECT_EQ(Start(EFI_OUT_OF_RESOURCES), nullptr);
}

TEST_F(SmokeDriverTest, ExitEndsTheStartWithItsStatus) {
  const uint8_t Exit[] = {'E', 'X', 'I', 'T'};
  Fw.AddGuidHob(kSmokeHob, Exit);
  // The record is found although the start failed: the driver installed it before calling Exit,
  // and Exit does not remove it.
  ASSERT_NE(Start(EFI_NOT_READY), nullptr);
  EFI_HANDLE Other = nullptr;
  // A null handle names no started image, so Exit returns an error to the caller.
  EXPECT_EQ(Fw.BootServices()->Exit(Other, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SmokeDriverTest, StartTwiceIsRefused) {
  ASSERT_NE(Start(), nullptr);
  // A loaded image can be started once; another run needs a new load.
  EXPECT_EQ(Fw.StartImage(Image), EFI_INVALID_PARAMETER);
  EXPECT_NE(Fw.LastError().find("already been started"), std::string::npos);
}

TEST_F(SmokeDriverTest, HobsAreFixedOnceAnImageStarted) {
  ASSERT_NE(Start(), nullptr);
  // The hook does nothing, so the expected failure is only collected in Failures, where the test
  // reads it.
  Fw.SetFailureHook([](const std::string &) {});
  Fw.AddGuidHob(kSmokeHob, kHobData);
  ASSERT_EQ(Fw.Failures().size(), 1u);
  EXPECT_NE(Fw.Failures()[0].find("after an image started"), std::string::npos);
}

}  // namespace
