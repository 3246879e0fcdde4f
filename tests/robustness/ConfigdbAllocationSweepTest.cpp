// The allocation sweep of configdb.efi: the driver start on the sample database and a
// workload over every token but the VPD ones (read, information, a write of its own value, a callback
// registered and cancelled, by number or in its space, the token-space walk, a SKU change) run once without a fault
// to count their pool allocations, then once for each k with the k-th allocation failing.
// Every run must end in success or EFI_OUT_OF_RESOURCES (EFI_NOT_FOUND when the section
// cannot be read), install all four interfaces or none, and give back every block that it does not keep.
#include <gtest/gtest.h>

#include <vector>

#include "tests/configdb/services/ConfigDbFixture.h"
#include "tests/robustness/AllocationSweep.h"
#include "tools/configdb-image/DescriptionParser.h"

namespace {

using configdb_test::ConfigDb;

VOID EFIAPI Observe(const EFI_GUID *, UINTN, VOID *, UINTN) {}

bool OkOrOutOfResources(EFI_STATUS Status) { return Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES; }

// Writes token N's own value back through the member of its type: by number, or in
// its space when Space is set (Ex tokens).
EFI_STATUS WriteOwnValue(ConfigDb &Db, UINTN N, const EFI_GUID *Space, UINTN Ex, EFI_PCD_TYPE Type) {
  PCD_TOKEN_PROTOCOL *Pcd = Db.Pcd;
  EFI_PCD_PROTOCOL *Pi = Db.PiPcd;
  switch (Type) {
    case EFI_PCD_TYPE_8: return Space ? Pi->Set8(Space, Ex, Pcd->Get8(N)) : Pcd->Set8(N, Pcd->Get8(N));
    case EFI_PCD_TYPE_16: return Space ? Pi->Set16(Space, Ex, Pcd->Get16(N)) : Pcd->Set16(N, Pcd->Get16(N));
    case EFI_PCD_TYPE_32: return Space ? Pi->Set32(Space, Ex, Pcd->Get32(N)) : Pcd->Set32(N, Pcd->Get32(N));
    case EFI_PCD_TYPE_64: return Space ? Pi->Set64(Space, Ex, Pcd->Get64(N)) : Pcd->Set64(N, Pcd->Get64(N));
    case EFI_PCD_TYPE_BOOL: return Space ? Pi->SetBool(Space, Ex, Pcd->GetBool(N)) : Pcd->SetBool(N, Pcd->GetBool(N));
    default: {
      UINTN Size = Pcd->GetSize(N);
      std::vector<uint8_t> Copy((uint8_t *)Pcd->GetPtr(N), (uint8_t *)Pcd->GetPtr(N) + Size);
      return Space ? Pi->SetPtr(Space, Ex, &Size, Copy.data()) : Pcd->SetPtr(N, &Size, Copy.data());
    }
  }
}

robustness::SweepRun RunOnce(const configdb_image::Description &Desc, uint64_t FailAt) {
  SCOPED_TRACE(testing::Message() << "allocation " << FailAt << " fails");
  robustness::SweepRun Run;
  size_t BlocksBeforeStart = 0;
  ConfigDb Db(Desc, [&](hostfw::Firmware &Fw) {
    Fw.SetFailureHook([](const std::string &Message) { ADD_FAILURE() << "firmware: " << Message; });
    BlocksBeforeStart = Fw.LivePoolBlocks();
    Fw.ResetCallCounts();
    Fw.FailNthAllocation(FailAt);
  });
  Run.Start = Db.StartStatus;
  bool Any = Db.Pcd || Db.PiPcd || Db.Info || Db.PiInfo;
  if (Run.Start != EFI_SUCCESS) {
    // The first allocation is the volume's buffer for the RAW section: the driver reports
    // a section it cannot read as EFI_NOT_FOUND, whatever the reason.
    EXPECT_EQ(Run.Start, FailAt == 1 ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
    EXPECT_FALSE(Any) << "an interface stays installed after a failed start";
    EXPECT_EQ(Db.Fw.LivePoolBlocks(), BlocksBeforeStart) << "a failed start keeps pool blocks";
    Run.Allocations = Db.Fw.CallCount(hostfw::Service::AllocatePool);
    return Run;
  }
  EXPECT_TRUE(Db.Pcd && Db.PiPcd && Db.Info && Db.PiInfo) << "a start that succeeded left an interface out";
  if (!(Db.Pcd && Db.PiPcd && Db.Info && Db.PiInfo)) return Run;
  size_t BlocksAfterStart = Db.Fw.LivePoolBlocks();

  EXPECT_TRUE(OkOrOutOfResources(Db.PiPcd->CallbackOnSet(nullptr, 1, Observe)));
  for (const configdb_image::TokenMapEntry &Entry : Db.Images.Map) {
    UINTN Token = Entry.Number;
    const configdb_image::Token &Item = Desc.Tokens[Entry.Token];
    // A VPD value lies at a platform address that no host process has mapped.
    if (Item.Kind == configdb_image::StorageKind::Vpd) continue;
    const EFI_GUID *Space = Item.ExNumber ? Db.Space(Item.Space) : nullptr;
    UINTN Ex = Item.ExNumber.value_or(0);
    EFI_PCD_INFO Info{};
    EFI_STATUS Status = Space ? Db.PiInfo->GetInfo(Space, Ex, &Info) : Db.Info->GetInfo(Token, &Info);
    EXPECT_TRUE(OkOrOutOfResources(Status)) << "token " << Token << ": " << hostfw::StatusName(Status);
    if (Info.PcdName != nullptr) Db.Fw.BootServices()->FreePool(Info.PcdName);
    if (Status != EFI_SUCCESS) continue;
    Status = WriteOwnValue(Db, Token, Space, Ex, Info.PcdType);
    EXPECT_TRUE(OkOrOutOfResources(Status)) << "token " << Token << ": " << hostfw::StatusName(Status);
  }
  Db.PiPcd->CancelCallback(nullptr, 1, Observe);
  const EFI_GUID *Space = nullptr;
  for (int Step = 0; Step < 8; Step++) {
    EFI_STATUS Status = Db.PiPcd->GetNextTokenSpace(&Space);
    EXPECT_TRUE(OkOrOutOfResources(Status) || Status == EFI_NOT_FOUND) << hostfw::StatusName(Status);
    if (Status != EFI_SUCCESS || Space == nullptr) break;
  }
  Db.PiPcd->SetSku(2);
  Db.PiPcd->SetSku(0);
  EXPECT_EQ(Db.Fw.LivePoolBlocks(), BlocksAfterStart) << "the workload leaves pool blocks behind";
  Run.Allocations = Db.Fw.CallCount(hostfw::Service::AllocatePool);
  return Run;
}

TEST(ConfigdbAllocationSweep, EveryFailingAllocationEndsCleanly) {
  configdb_image::Description Sample = configdb_image::ReadDescriptionFile(SAMPLE_DESCRIPTION);
  robustness::SweepEveryAllocation("configdb", [&](uint64_t FailAt) { return RunOnce(Sample, FailAt); });
}

}  // namespace
