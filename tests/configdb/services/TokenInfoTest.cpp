// Token information (types, sizes, names) and SKU selection.
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

// Builds one database description with tokens in both phases, and the tests check what the
// information members report of it: type, size, name and selected SKU. The fixture gives each of
// its tests a new ConfigDb from that description; two standalone tests alter the description
// first, one dropping the names and one presetting the SKU. Query frees the names it receives, so
// a test that needs the name pointer itself calls the members directly.
image::Description InfoDatabase() {
  DescriptionBuilder B;
  B.Add("PByte", Phase::Pei, ValueType::Uint8, 1);
  B.Add("PBool", Phase::Pei, ValueType::Boolean, 1);
  B.Add("PExHalf", Phase::Pei, ValueType::Uint16, 2, 0x10, 1);
  // The default is 3; the same token reads 0x55 under SKU 5 and 0x66 under SKU 6. Each override
  // carries four bytes, the width of a Uint32.
  B.Add("DWord", Phase::Dxe, ValueType::Uint32, 3).SkuValues = {{5, LittleEndian(0x55, 4)}, {6, LittleEndian(0x66, 4)}};
  B.AddPointer("DBuf", Phase::Dxe, StorageKind::Data, 16, {1, 2, 3});
  B.Add("DExQuad", Phase::Dxe, ValueType::Uint64, 4, 0x20, 1);
  B.Desc.Skus = {5, 6};
  // Index 0 is PByte, the first token added, so a token added ahead of it would take this override
  // instead.
  B.Desc.Tokens[0].SkuValues = {{5, {0x50}}};
  return B.Desc;
}

struct InfoCase {
  const char *Token;  // looked up by number, or by (SpaceB, Ex) when Ex is not 0
  UINTN Ex;
  EFI_STATUS Expected;
  EFI_PCD_TYPE Type;
  UINTN Size;
  const char *Name;
};

class TokenInfo : public ::testing::Test {
 protected:
  TokenInfo() : Db(InfoDatabase()) {}
  // Runs GetInfo / GetInfoInSpace; the name is copied and its buffer freed.
  EFI_STATUS Query(const EFI_GUID *Guid, UINTN Number, EFI_PCD_INFO *Info, std::string *Name) {
    // A null Guid selects the lookup by global number. PcdName must come in null or readable,
    // because it is read as a string even after a refusal.
    EFI_STATUS Status = Guid == nullptr ? Db.Info->GetInfo(Number, Info) : Db.PiInfo->GetInfo(Guid, Number, Info);
    *Name = Info->PcdName != nullptr ? Info->PcdName : "(null)";
    // Freed only after success, as a refused call may leave the caller's own pointer in PcdName.
    if (Status == EFI_SUCCESS && Info->PcdName != nullptr) {
      Db.Fw.BootServices()->FreePool(Info->PcdName);
    }
    return Status;
  }
  ConfigDb Db;
};

TEST_F(TokenInfo, TypesSizesAndNames) {
  // DBuf has room for 16 bytes but holds 3, so its expected size is the current 3.
  const std::vector<InfoCase> Cases = {
      {"PByte", 0, EFI_SUCCESS, EFI_PCD_TYPE_8, 1, "SpaceA.PByte"},
      {"PBool", 0, EFI_SUCCESS, EFI_PCD_TYPE_BOOL, 1, "SpaceA.PBool"},
      {"DWord", 0, EFI_SUCCESS, EFI_PCD_TYPE_32, 4, "SpaceA.DWord"},
      {"DBuf", 0, EFI_SUCCESS, EFI_PCD_TYPE_PTR, 3, "SpaceA.DBuf"},
      {"PExHalf", 0x10, EFI_SUCCESS, EFI_PCD_TYPE_16, 2, "SpaceB.PExHalf"},
      {"DExQuad", 0x20, EFI_SUCCESS, EFI_PCD_TYPE_64, 8, "SpaceB.DExQuad"},
  };
  for (const InfoCase &C : Cases) {
    SCOPED_TRACE(C.Token);
    // Cleared for each row, so a call that fills in nothing cannot pass on the last row's values.
    EFI_PCD_INFO Info = {};
    std::string Name;
    EXPECT_EQ(C.Ex == 0 ? Query(nullptr, Db.Number(C.Token), &Info, &Name) : Query(Db.Space(1), C.Ex, &Info, &Name),
              C.Expected);
    EXPECT_EQ(Info.PcdType, C.Type);
    EXPECT_EQ(Info.PcdSize, C.Size);
    EXPECT_EQ(Name, C.Name);
  }
  // A new buffer on every call.
  EFI_PCD_INFO First = {}, Second = {};
  // Both names stay allocated until they are compared; freeing the first early could let the
  // second reuse its address.
  ASSERT_EQ(Db.Info->GetInfo(1, &First), EFI_SUCCESS);
  ASSERT_EQ(Db.Info->GetInfo(1, &Second), EFI_SUCCESS);
  EXPECT_NE(First.PcdName, Second.PcdName);
  Db.Fw.BootServices()->FreePool(First.PcdName);
  Db.Fw.BootServices()->FreePool(Second.PcdName);
}

TEST_F(TokenInfo, SpecialNumbersAndRefusals) {
  EFI_PCD_INFO Info = {};
  std::string Name;
  EXPECT_EQ(Query(nullptr, 0, &Info, &Name), EFI_SUCCESS);  // token 0
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_8);
  EXPECT_EQ(Info.PcdSize, 0u);
  EXPECT_EQ(Name, "(null)");
  EXPECT_EQ(Query(Db.Space(1), 0, &Info, &Name), EFI_SUCCESS);  // a space's name alone
  EXPECT_EQ(Info.PcdSize, 0u);
  EXPECT_EQ(Name, "SpaceB");
  // Marker values that show whether a refused call wrote to Info. The name pointer 1 must not be
  // dereferenced, which is why the loop below does not go through Query.
  const EFI_PCD_INFO Untouched = {EFI_PCD_TYPE_PTR, 77, reinterpret_cast<CHAR8 *>(1)};
  const std::vector<std::pair<const EFI_GUID *, UINTN>> Refused = {
      {nullptr, Db.Number("PExHalf")},  // an Ex token by its global number
      {nullptr, Db.Number("DExQuad")},
      {nullptr, 100},
      {Db.Space(1), 0x11},  // not in the space
      {Db.Space(0), 0x10},  // SpaceA has no Ex tokens
      {&kVendor, 0},
  };
  for (const auto &[Guid, Number] : Refused) {
    SCOPED_TRACE(Number);
    Info = Untouched;
    EXPECT_EQ(Guid == nullptr ? Db.Info->GetInfo(Number, &Info) : Db.Info->GetInfoInSpace(Guid, Number, &Info),
              EFI_NOT_FOUND);
    EXPECT_EQ(Info.PcdSize, 77u);
    EXPECT_EQ(Info.PcdName, Untouched.PcdName);
  }
}

TEST_F(TokenInfo, FailedNameAllocationGivesNullName) {
  EFI_PCD_INFO Info = {};
  // Losing the name's buffer does not fail the lookup: the status is still success and the size is
  // filled in.
  Db.Fw.FailNthAllocation(1);
  EXPECT_EQ(Db.Info->GetInfo(Db.Number("DWord"), &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdName, nullptr);
  EXPECT_EQ(Info.PcdSize, 4u);
}

TEST(TokenInfoNames, ImageWithoutNamesGivesNullNames) {
  image::Description Desc = InfoDatabase();
  // Must be cleared before ConfigDb is built from the description. Type and size do not depend on
  // the names.
  Desc.IncludeNames = false;
  ConfigDb Db(Desc);
  EFI_PCD_INFO Info = {};
  EXPECT_EQ(Db.Info->GetInfoInSpace(Db.Space(1), 0x20, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.PcdName, nullptr);
  EXPECT_EQ(Info.PcdType, EFI_PCD_TYPE_64);
  EXPECT_EQ(Info.PcdSize, 8u);
}

TEST_F(TokenInfo, SkuIsChosenOnce) {
  UINTN Word = Db.Number("DWord"), Byte = Db.Number("PByte");
  EXPECT_EQ(Db.Info->GetSku(), 0u);
  // A SKU outside {5, 6} leaves 0 selected and does not use up the one choice, as the next call
  // still selects 5.
  Db.Pcd->SetSku(7);  // not listed
  EXPECT_EQ(Db.PiInfo->GetSku(), 0u);
  // Set through one interface and read through the other: both see the same selection.
  Db.PiPcd->SetSku(5);
  EXPECT_EQ(Db.Info->GetSku(), 5u);
  EXPECT_EQ(Db.Pcd->Get32(Word), 0x55u);
  EXPECT_EQ(Db.Pcd->Get8(Byte), 0x50);  // the PEI image is patched too
  // 6 is listed too, but the choice is already made, so DWord stays 0x55 and does not become 0x66.
  Db.Pcd->SetSku(6);
  EXPECT_EQ(Db.Info->GetSku(), 5u);
  EXPECT_EQ(Db.Pcd->Get32(Word), 0x55u);
  Db.Pcd->SetSku(5);
  EXPECT_EQ(Db.Pcd->Get32(Word), 0x55u);
}

TEST(TokenInfoSku, PeiChoiceStands) {
  image::Description Desc = InfoDatabase();
  // A SKU already active in the description counts as the one choice, so the later SetSku(5)
  // changes nothing although 5 is listed.
  Desc.ActiveSku = 6;
  ConfigDb Db(Desc);
  EXPECT_EQ(Db.Info->GetSku(), 6u);
  EXPECT_EQ(Db.Pcd->Get32(Db.Number("DWord")), 0x66u);
  Db.Pcd->SetSku(5);
  EXPECT_EQ(Db.Info->GetSku(), 6u);
  EXPECT_EQ(Db.Pcd->Get32(Db.Number("DWord")), 0x66u);
}

}  // namespace
}  // namespace configdb_test
