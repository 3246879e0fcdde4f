// The driver start of bytevm.efi: protocol installation, reinstallation over existing
// EFI_EBC_PROTOCOL instances and every failure path.
#include <algorithm>

#include "tests/bytevm/driver/BytevmImageFixture.h"

namespace {

using DriverStart = BytevmImageTest;
using hostfw::operator==;

bool Carries(hostfw::Firmware &Fw, EFI_HANDLE Handle, const EFI_GUID &Guid) {
  return Fw.HandleProtocol(Handle, Guid) != nullptr;
}

VOID EFIAPI IgnoreException(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}

// An EFI_EBC_PROTOCOL that some earlier driver installed.
EFI_EBC_PROTOCOL OldInstances[2];

TEST_F(DriverStart, InstallsBothProtocolsOnItsImageHandle) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_TRUE(Carries(Fw(), DriverHandle, EbcProtocolGuid));
  EXPECT_TRUE(Carries(Fw(), DriverHandle, DebugSupportGuid));
  EXPECT_EQ(DebugSupport()->Isa, IsaEbc);
  UINT64 Version = 0;
  EXPECT_EQ(Ebc()->GetVersion(Ebc(), &Version), EFI_SUCCESS);
  EXPECT_EQ(Version, 0x10000u);
}

TEST_F(DriverStart, ReplacesExistingInstancesInsteadOfAddingOne) {
  struct Case {
    const char *Name;
    int FailingHandle;  // -1: none
    bool FailHandleProtocol;
    bool OwnHandleCarriesEbc;
  } Cases[] = {
      {"both reinstalled", -1, false, false},
      {"first reinstallation fails", 0, false, false},
      {"first lookup fails", 0, true, false},
  };
  // Two handles already carry the protocol when the driver starts. Each one the driver can
  // reinstall must get a new interface, and one success is enough to keep it from adding an
  // instance on its own handle. In the two failing cases Others[0] keeps &OldInstances[0] while
  // Others[1] is replaced.
  for (const Case &C : Cases) {
    SetUp();
    EFI_HANDLE Others[2] = {nullptr, nullptr};
    for (int Index = 0; Index < 2; ++Index) {
      ASSERT_EQ(Fw().InstallProtocol(&Others[Index], EbcProtocolGuid, &OldInstances[Index]), EFI_SUCCESS);
    }
    // The status is written on every call, but only a true return makes the service fail with it.
    // FailingHandle >= 0 is tested first because -1 must not index Others.
    auto FailFirst = [&](EFI_HANDLE Handle, EFI_STATUS *Status) {
      *Status = EFI_ACCESS_DENIED;
      return C.FailingHandle >= 0 && Handle == Others[C.FailingHandle];
    };
    if (C.FailHandleProtocol) {
      Faults.HandleProtocol = FailFirst;
    } else {
      Faults.ReinstallProtocolInterface = FailFirst;
    }
    ASSERT_EQ(StartDriver(), EFI_SUCCESS) << C.Name;
    // Drops the injected faults before the lookups below, and with them the lambda that refers to
    // C and Others.
    Faults = ServiceFaults{};
    for (int Index = 0; Index < 2; ++Index) {
      VOID *Expected = Index == C.FailingHandle ? (VOID *)&OldInstances[Index] : nullptr;
      VOID *Actual = Fw().HandleProtocol(Others[Index], EbcProtocolGuid);
      if (Expected != nullptr) {
        EXPECT_EQ(Actual, Expected) << C.Name;
      } else {
        EXPECT_TRUE(Actual != nullptr && Actual != &OldInstances[Index]) << C.Name;
      }
    }
    EXPECT_EQ(Carries(Fw(), DriverHandle, EbcProtocolGuid), C.OwnHandleCarriesEbc) << C.Name;
    EXPECT_TRUE(Carries(Fw(), DriverHandle, DebugSupportGuid)) << C.Name;
    TearDown();
  }
  // Every pass ended in TearDown, so the fixture is set up once more for the TearDown that gtest
  // runs after the test body.
  SetUp();
}

// With nothing replaced, the driver must fall back to its own handle and leave the earlier
// instance as it was. In one case the handles can be found but each reinstallation is refused; in
// the other the search itself fails.
TEST_F(DriverStart, InstallsBesideOldInstancesWhenNoneCanBeReplaced) {
  struct Case {
    const char *Name;
    bool FailLocate;
  } Cases[] = {{"every reinstallation fails", false}, {"handle search fails", true}};
  for (const Case &C : Cases) {
    SetUp();
    EFI_HANDLE Other = nullptr;
    ASSERT_EQ(Fw().InstallProtocol(&Other, EbcProtocolGuid, &OldInstances[0]), EFI_SUCCESS);
    Faults.ReinstallProtocolInterface = [](EFI_HANDLE, EFI_STATUS *Status) {
      *Status = EFI_ACCESS_DENIED;
      return true;
    };
    if (C.FailLocate) {
      Faults.LocateHandleBuffer = [](EFI_STATUS *Status) {
        *Status = EFI_OUT_OF_RESOURCES;
        return true;
      };
    }
    ASSERT_EQ(StartDriver(), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Fw().HandleProtocol(Other, EbcProtocolGuid), &OldInstances[0]) << C.Name;
    EXPECT_TRUE(Carries(Fw(), DriverHandle, EbcProtocolGuid)) << C.Name;
    TearDown();
  }
  SetUp();
}

// Pool sizes that single out the driver's own allocations.
constexpr UINTN kVmStackSize = 0xFF000;
// The faults recognise an allocation by its size alone, so another driver allocation of equal size
// would be hit as well.
constexpr UINTN kEbcProtocolSize = sizeof(EFI_EBC_PROTOCOL);
constexpr UINTN kDebugSupportSize = sizeof(EFI_DEBUG_SUPPORT_PROTOCOL);

// A partial set of VM stacks is enough to start, and the driver stops asking after the first
// refusal. With Obtained = 2 the stack requests see Stacks as 0, 1 and 2; the third fails, and
// Stacks ends at 3.
TEST_F(DriverStart, StartsWithOneToThreeOfTheFourStacks) {
  for (int Obtained = 1; Obtained <= 3; ++Obtained) {
    SetUp();
    int Stacks = 0;
    Faults.AllocatePool = [&](EFI_MEMORY_TYPE, UINTN Size, EFI_STATUS *Status) {
      *Status = EFI_OUT_OF_RESOURCES;
      return Size == kVmStackSize && Stacks++ >= Obtained;
    };
    EXPECT_EQ(StartDriver(), EFI_SUCCESS) << Obtained;
    EXPECT_EQ(Stacks, Obtained + 1);
    TearDown();
  }
  SetUp();
}

// Every failure after EFI_EBC_PROTOCOL is installed uninstalls every instance, the old
// ones replaced by the driver included, and leaves no debug support behind.
TEST_F(DriverStart, FailuresAfterInstallationUndoEverything) {
  struct Case {
    const char *Name;
    UINTN FailSize;  // allocation size that fails, 0: none
    bool FailDebugInstall;
    EFI_STATUS Expected;
  } Cases[] = {
      {"no VM stack", kVmStackSize, false, EFI_OUT_OF_RESOURCES},
      {"no pool for debug support", kDebugSupportSize, false, EFI_OUT_OF_RESOURCES},
      {"debug support installation fails", 0, true, EFI_ACCESS_DENIED},
  };
  for (bool WithOldInstance : {false, true}) {
    for (const Case &C : Cases) {
      SetUp();
      EFI_HANDLE Other = nullptr;
      if (WithOldInstance) {
        ASSERT_EQ(Fw().InstallProtocol(&Other, EbcProtocolGuid, &OldInstances[0]), EFI_SUCCESS);
      }
      Faults.AllocatePool = [&](EFI_MEMORY_TYPE, UINTN Size, EFI_STATUS *Status) {
        *Status = EFI_OUT_OF_RESOURCES;
        return Size == C.FailSize;
      };
      Faults.InstallProtocolInterface = [&](EFI_GUID *Guid, EFI_STATUS *Status) {
        *Status = EFI_ACCESS_DENIED;
        return C.FailDebugInstall && *Guid == DebugSupportGuid;
      };
      size_t BlocksBefore = 0;
      hostfw::ImageLoad Load = Fw().LoadImageFile(BYTEVM_IMAGE_FILE);
      ASSERT_TRUE(Load) << Load.Error;
      DriverHandle = Load.Handle;
      BlocksBefore = Fw().LivePoolBlocks();
      EXPECT_EQ(Fw().StartImage(Load.Handle), C.Expected) << C.Name;
      EXPECT_TRUE(Fw().LocateHandles(&EbcProtocolGuid).empty()) << C.Name;
      EXPECT_TRUE(Fw().LocateHandles(&DebugSupportGuid).empty()) << C.Name;
      EXPECT_EQ(Faults.Uninstalled, (std::vector<EFI_HANDLE>{WithOldInstance ? Other : DriverHandle})) << C.Name;
      EXPECT_EQ(Fw().LivePoolBlocks(), BlocksBefore) << C.Name;
      TearDown();
    }
  }
  SetUp();
}

// With no earlier instance to replace, the driver installs on its own handle, so refusing that
// call or the pool for the interface stops the start before anything is visible. In the second
// case the interface block must be freed again for the pool count to match.
TEST_F(DriverStart, FailuresBeforeInstallationLeaveNothingInstalled) {
  struct Case {
    const char *Name;
    bool FailAllocation;
    EFI_STATUS Expected;
  } Cases[] = {{"no pool for the protocol", true, EFI_OUT_OF_RESOURCES},
               {"installation fails", false, EFI_ACCESS_DENIED}};
  for (const Case &C : Cases) {
    SetUp();
    Faults.AllocatePool = [&](EFI_MEMORY_TYPE, UINTN Size, EFI_STATUS *Status) {
      *Status = EFI_OUT_OF_RESOURCES;
      return C.FailAllocation && Size == kEbcProtocolSize;
    };
    Faults.InstallProtocolInterface = [&](EFI_GUID *Guid, EFI_STATUS *Status) {
      *Status = EFI_ACCESS_DENIED;
      return !C.FailAllocation && *Guid == EbcProtocolGuid;
    };
    hostfw::ImageLoad Load = Fw().LoadImageFile(BYTEVM_IMAGE_FILE);
    ASSERT_TRUE(Load) << Load.Error;
    size_t BlocksBefore = Fw().LivePoolBlocks();
    EXPECT_EQ(Fw().StartImage(Load.Handle), C.Expected) << C.Name;
    EXPECT_TRUE(Fw().LocateHandles(&EbcProtocolGuid).empty()) << C.Name;
    EXPECT_TRUE(Fw().LocateHandles(&DebugSupportGuid).empty()) << C.Name;
    EXPECT_EQ(Fw().LivePoolBlocks(), BlocksBefore) << C.Name;
    TearDown();
  }
  SetUp();
}

// The timer is optional: a refused CreateEvent must not end the start or keep debug support from
// being installed.
TEST_F(DriverStart, StartsWithoutItsTimer) {
  Faults.CreateEvent = [](EFI_STATUS *Status) {
    *Status = EFI_OUT_OF_RESOURCES;
    return true;
  };
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EXPECT_NE(DebugSupport(), nullptr);
}

// Registration into an occupied slot is refused with EFI_ALREADY_STARTED, so offering a callback
// for each type shows that all slots are filled without reading the table.
TEST_F(DriverStart, EveryExceptionSlotHoldsTheDefaultCallback) {
  ASSERT_EQ(StartDriver(), EFI_SUCCESS);
  EFI_EXCEPTION_CALLBACK Mine = IgnoreException;
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; ++Type) {
    EXPECT_EQ(DebugSupport()->RegisterExceptionCallback(DebugSupport(), 0, Mine, Type), EFI_ALREADY_STARTED);
  }
  EXPECT_EQ(DebugSupport()->RegisterExceptionCallback(DebugSupport(), 0, Mine, 11), EFI_INVALID_PARAMETER);
  // Seeded with a non-zero value so that the 0 expected below must have been written by the call.
  UINTN Index = 7;
  EXPECT_EQ(DebugSupport()->GetMaximumProcessorIndex(DebugSupport(), &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  EXPECT_EQ(DebugSupport()->GetMaximumProcessorIndex(DebugSupport(), nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
