#include <gtest/gtest.h>

#include "configdb/database/ConfigDriverGlobals.h"
#include "configdb/database/DatabaseLock.h"
#include "platform/PiHob.h"

namespace {

// What configdb captures at entry beyond the shared globals, on a system table of its own.
class ConfigDriverGlobals : public ::testing::Test {
 protected:
  void SetUp() override {
    System.BootServices = &Boot;
    System.RuntimeServices = &Runtime;
    CaptureConfigDriverGlobals(&ImageHandleObject, &System);
  }
  EFI_BOOT_SERVICES Boot = {};
  EFI_RUNTIME_SERVICES Runtime = {};
  EFI_SYSTEM_TABLE System = {};
  UINT64 ImageHandleObject = 0;
};

TEST_F(ConfigDriverGlobals, EntryCapturesTheSharedGlobalsRuntimeServicesAndHobList) {
  EXPECT_EQ(ImageHandle, &ImageHandleObject);
  EXPECT_EQ(SystemTable, &System);
  EXPECT_EQ(BootServices, &Boot);
  EXPECT_EQ(RuntimeServices, &Runtime);
  EXPECT_EQ(HobList, nullptr);  // no configuration table entries
}

// A HOB list that was not in the configuration table at entry is looked up again before
// a HOB search, and kept once found.
TEST_F(ConfigDriverGlobals, HobListMissingAtEntryIsLookedUpAgain) {
  UINT64 Hobs = 0;
  EFI_CONFIGURATION_TABLE Entries[] = {{EFI_HOB_LIST_GUID_INIT, &Hobs}};
  EXPECT_EQ(CurrentHobList(), nullptr);
  System.ConfigurationTable = Entries;
  System.NumberOfTableEntries = 1;
  EXPECT_EQ(CurrentHobList(), &Hobs);
  System.NumberOfTableEntries = 0;
  EXPECT_EQ(CurrentHobList(), &Hobs);
  EXPECT_EQ(HobList, &Hobs);
}

TEST(DatabaseLock, StartsReleasedAtNotify) {
  EXPECT_EQ(DatabaseLock.LockTpl, (EFI_TPL)TPL_NOTIFY);
  EXPECT_EQ(DatabaseLock.SavedTpl, (EFI_TPL)TPL_APPLICATION);
  EXPECT_EQ(DatabaseLock.LockState, (UINTN)LOCK_RELEASED);
}

}  // namespace
