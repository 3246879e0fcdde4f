// Writes of HII-backed tokens: a new variable made of every default of its tokens, an
// existing one grown in place, the attributes rule, the variable services at
// TPL_NOTIFY, and each allocation and variable-service failure.
#include "configdb/database/DatabaseImage.h"
#include "platform/VariableWriteLock.h"
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

using hostfw::Service;

// Variable "Setup": PEI byte at 0, DXE word at 4, DXE half at 12 (size 14), and a DXE
// byte overlapping the word's first byte, whose higher number makes its default win.
// Variable "Grow": one word at offset 8. Variable "Lang": an HII string.
image::Description HiiDatabase() {
  DescriptionBuilder B;
  B.AddHii("Pei8", Phase::Pei, ValueType::Uint8, 0x11, u"Setup", 0);
  B.AddHii("Word", Phase::Dxe, ValueType::Uint32, 0x22334455, u"Setup", 4);
  B.AddHii("Half", Phase::Dxe, ValueType::Uint16, 0x6677, u"Setup", 12, 0, false, 0x50);
  B.AddHii("Over", Phase::Dxe, ValueType::Uint8, 0x99, u"Setup", 4);
  B.AddHii("Grow", Phase::Dxe, ValueType::Uint32, 0x01020304, u"Grow", 8, 3);
  image::Token &Lang = B.AddHii("Lang", Phase::Dxe, ValueType::Pointer, 0, u"Lang", 2, 0, false, 0x51);
  Lang.Kind = StorageKind::HiiString;
  Lang.MaxSize = 8;
  Lang.Default = Text("en");
  return B.Desc;
}

TEST(HiiWrite, NewVariableHoldsEveryDefault) {
  ConfigDb Db(HiiDatabase());
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->Set16(Db.Number("Half"), 0xA1B2), EFI_SUCCESS);
  const std::vector<uint8_t> Expected = {0x11, 0, 0, 0, 0x99, 0x44, 0x33, 0x22, 0, 0, 0, 0, 0xB2, 0xA1};
  EXPECT_EQ(Db.VariableData(u"Setup"), Expected);
  EXPECT_EQ(Db.Fw.GetVariable(u"Setup", kVendor)->Attributes, 7u);  // VariableAttributes 0
  EXPECT_EQ(Db.Pcd->Get16(Db.Number("Half")), 0xA1B2);
  // By (GUID, Ex number), and from the PEI image, into the same variable.
  EXPECT_EQ(Db.PiPcd->Set16(Db.Space(1), 0x50, 0x0102), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->Set8(Db.Number("Pei8"), 0x5A), EFI_SUCCESS);
  std::vector<uint8_t> Now = Db.VariableData(u"Setup");
  EXPECT_EQ(Now[0], 0x5A);
  EXPECT_EQ(Now[12], 0x02);
  EXPECT_EQ(Now.size(), 14u);
}

TEST(HiiWrite, NewVariableTakesTheTokenAttributes) {
  ConfigDb Db(HiiDatabase());
  EXPECT_EQ(Db.Pcd->Set32(Db.Number("Grow"), 0xAABBCCDD), EFI_SUCCESS);
  EXPECT_EQ(Db.Fw.GetVariable(u"Grow", kVendor)->Attributes, 3u);
  EXPECT_EQ(Db.VariableData(u"Grow"), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
}

// An existing variable: its content stays, it grows to take the value, the gap reads
// zero, and the attributes are the token's or else the variable's own.
TEST(HiiWrite, ExistingVariableGrowsInPlace) {
  struct Case {
    const char *Token;
    std::u16string Variable;
    uint32_t OldAttributes;
    std::vector<uint8_t> Old;
    std::vector<uint8_t> Expected;
    uint32_t Attributes;
  };
  const std::vector<Case> Cases = {
      {"Grow", u"Grow", 3, {1, 2, 3, 4}, {1, 2, 3, 4, 0, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}, 3},
      {"Word", u"Setup", 1 | 2, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 0xDD, 0xCC, 0xBB, 0xAA, 9, 9}, 3},
      {"Word", u"Setup", 7, {9}, {9, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}, 7},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Token);
    ConfigDb Db(HiiDatabase());
    Db.Fw.SetVariable(C.Variable, kVendor, C.OldAttributes, C.Old);
    EXPECT_EQ(Db.Pcd->Set32(Db.Number(C.Token), 0xAABBCCDD), EFI_SUCCESS);
    EXPECT_EQ(Db.VariableData(C.Variable), C.Expected);
    EXPECT_EQ(Db.Fw.GetVariable(C.Variable, kVendor)->Attributes, C.Attributes);
  }
}

TEST(HiiWrite, PointerTokenSizeAndString) {
  ConfigDb Db(HiiDatabase());
  UINTN N = Db.Number("Lang");
  UINTN Size = 9;
  EXPECT_EQ(Db.Pcd->SetPtr(N, &Size, (VOID *)"fr-FR-xx"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 8u);
  EXPECT_TRUE(Db.VariableData(u"Lang").empty());
  Size = 6;
  EXPECT_EQ(Db.PiPcd->SetPtr(Db.Space(1), 0x51, &Size, (VOID *)"fr-FR"), EFI_SUCCESS);
  EXPECT_EQ(Db.Pcd->GetSize(N), 6u);
  EXPECT_EQ(Db.VariableData(u"Lang"), (std::vector<uint8_t>{0, 0, 'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_STREQ(static_cast<const char *>(Db.Pcd->GetPtr(N)), "fr-FR");
}

TEST(HiiWrite, VariableServicesRunAtNotify) {
  ConfigDb Db(HiiDatabase());
  std::vector<std::pair<std::string, EFI_TPL>> Calls;
  Db.Fw.SetTraceHook([&](const std::string &Line) {
    if (Line.rfind("GetVariable", 0) == 0 || Line.rfind("SetVariable", 0) == 0) {
      Calls.emplace_back(Line.substr(0, 11), Db.Fw.CurrentTpl());
    }
  });
  EXPECT_EQ(Db.Pcd->Set32(Db.Number("Word"), 1), EFI_SUCCESS);  // creates
  EXPECT_EQ(Db.Pcd->Set32(Db.Number("Word"), 2), EFI_SUCCESS);  // grows in place
  Db.Fw.SetTraceHook(nullptr);
  const std::vector<std::string> Names = {"GetVariable", "SetVariable", "GetVariable", "GetVariable", "SetVariable"};
  ASSERT_EQ(Calls.size(), Names.size());
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    EXPECT_EQ(Calls[Index].first, Names[Index]);
    EXPECT_EQ(Calls[Index].second, (EFI_TPL)TPL_NOTIFY);
  }
  EXPECT_EQ(Db.Fw.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
}

// Each failure ends the write with its status and leaves the variable and the token's
// size as they were.
TEST(HiiWrite, FailuresWriteNothing) {
  enum Fault { ProbeFails, ReadFails, WriteFails, NoPool };
  struct Case {
    Fault What;
    bool Exists;
    EFI_STATUS Expected;
  };
  const std::vector<Case> Cases = {
      {ProbeFails, false, EFI_DEVICE_ERROR}, {ProbeFails, true, EFI_DEVICE_ERROR},
      {ReadFails, true, EFI_DEVICE_ERROR},   {WriteFails, false, EFI_DEVICE_ERROR},
      {WriteFails, true, EFI_DEVICE_ERROR},  {NoPool, false, EFI_OUT_OF_RESOURCES},
      {NoPool, true, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.What) + (C.Exists ? " existing" : " new"));
    ConfigDb Db(HiiDatabase());
    const std::vector<uint8_t> Old = {5, 5, 5};
    if (C.Exists) {
      Db.Fw.SetVariable(u"Lang", kVendor, 7, Old);
    }
    switch (C.What) {
      case ProbeFails: Db.Fw.InjectVariableStatus(Service::GetVariable, EFI_DEVICE_ERROR, 1); break;
      case ReadFails:  // the probe succeeds, the read of the content fails
        Db.Fw.SetTraceHook([&](const std::string &Line) {
          if (Line.rfind("GetVariable", 0) == 0) {
            Db.Fw.InjectVariableStatus(Service::GetVariable, EFI_DEVICE_ERROR, 1);
          }
        });
        break;
      case WriteFails: Db.Fw.InjectVariableStatus(Service::SetVariable, EFI_DEVICE_ERROR, 1); break;
      case NoPool: Db.Fw.FailNthAllocation(1); break;
    }
    UINTN Size = 4;
    EXPECT_EQ(Db.Pcd->SetPtr(Db.Number("Lang"), &Size, (VOID *)"abc"), C.Expected);
    Db.Fw.SetTraceHook(nullptr);
    Db.Fw.InjectVariableStatus(Service::GetVariable, EFI_SUCCESS, 0);
    EXPECT_EQ(Db.VariableData(u"Lang"), C.Exists ? Old : std::vector<uint8_t>{});
    if (C.What == NoPool) {
      EXPECT_EQ(Db.Pcd->GetSize(Db.Number("Lang")), 2u);  // nothing half-done
    }
    EXPECT_EQ(Db.Fw.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
  }
}

// The vendor GUID pointers that the variable services and the lock provider received.
// Each service gets an aligned copy, so that a misaligned pointer shows as a failed
// expectation rather than as a fault in the provider.
std::vector<uintptr_t> VendorAddresses;
EFI_GET_VARIABLE RealGetVariable;
EFI_SET_VARIABLE RealSetVariable;

EFI_GUID AlignedCopy(const EFI_GUID *Guid) {
  VendorAddresses.push_back(reinterpret_cast<uintptr_t>(Guid));
  EFI_GUID Copy;
  std::memcpy(&Copy, Guid, sizeof(Copy));
  return Copy;
}
EFI_STATUS EFIAPI RecordingGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data) {
  EFI_GUID Copy = AlignedCopy(Guid);
  return RealGetVariable(Name, &Copy, Attributes, Size, Data);
}
EFI_STATUS EFIAPI RecordingSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN Size, VOID *Data) {
  EFI_GUID Copy = AlignedCopy(Guid);
  return RealSetVariable(Name, &Copy, Attributes, Size, Data);
}
EFI_STATUS EFIAPI RecordingLockVariable(VARIABLE_WRITE_LOCK_PROTOCOL *, CHAR16 *, EFI_GUID *Guid) {
  AlignedCopy(Guid);
  return EFI_SUCCESS;
}

// An image may put its GUID list at any offset: every variable call and lock request
// still gets a naturally aligned vendor GUID.
TEST(HiiWrite, VendorGuidReachesTheServicesAligned) {
  DescriptionBuilder B;
  B.AddHii("Locked", Phase::Dxe, ValueType::Uint32, 0x01020304, u"Setup", 0, 0, /*Lock=*/true);
  // The DXE GUID list moves behind the image proper, to an odd offset: the image grows
  // to hold it, outside every table and value.
  auto MoveGuidList = [](image::BuiltImages &Images) {
    image::Bytes &Dxe = Images.Dxe;
    uint32_t List, Size;
    uint16_t Count;
    std::memcpy(&List, &Dxe[OFFSET_OF(PCD_DB_IMAGE, GuidListOffset)], 4);
    std::memcpy(&Count, &Dxe[OFFSET_OF(PCD_DB_IMAGE, GuidCount)], 2);
    std::memcpy(&Size, &Dxe[OFFSET_OF(PCD_DB_IMAGE, ImageSize)], 4);
    ASSERT_LE(Dxe.size(), (Size + 7u) & ~7u);  // no SKU patch records behind the image
    uint32_t Moved = Size | 1;
    uint32_t Grown = Moved + 16u * Count;
    Dxe.resize(Grown, 0);
    std::memmove(&Dxe[Moved], &Dxe[List], 16u * Count);
    std::memcpy(&Dxe[OFFSET_OF(PCD_DB_IMAGE, GuidListOffset)], &Moved, 4);
    std::memcpy(&Dxe[OFFSET_OF(PCD_DB_IMAGE, ImageSize)], &Grown, 4);
  };
  static VARIABLE_WRITE_LOCK_PROTOCOL Lock = {RecordingLockVariable};
  VendorAddresses.clear();
  ConfigDb Db(
      B.Desc,
      [](hostfw::Firmware &Fw) {
        EFI_HANDLE Handle = nullptr;
        const EFI_GUID LockGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT;
        ASSERT_EQ(Fw.InstallProtocol(&Handle, LockGuid, &Lock), EFI_SUCCESS);
        RealGetVariable = Fw.RuntimeServices()->GetVariable;
        RealSetVariable = Fw.RuntimeServices()->SetVariable;
        Fw.RuntimeServices()->GetVariable = RecordingGetVariable;
        Fw.RuntimeServices()->SetVariable = RecordingSetVariable;
      },
      MoveGuidList);
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  UINTN N = Db.Number("Locked");
  EXPECT_EQ(Db.Pcd->Set32(N, 0xA1B2C3D4), EFI_SUCCESS);  // creates the variable
  EXPECT_EQ(Db.Pcd->Set32(N, 0xA5B6C7D8), EFI_SUCCESS);  // rewrites it in place
  EXPECT_EQ(Db.Pcd->Get32(N), 0xA5B6C7D8u);
  Db.Fw.RuntimeServices()->GetVariable = RealGetVariable;
  Db.Fw.RuntimeServices()->SetVariable = RealSetVariable;
  EXPECT_EQ(Db.VariableData(u"Setup"), (std::vector<uint8_t>{0xD8, 0xC7, 0xB6, 0xA5}));
  // One lock request, two sets (probe and write; probe, read and write), one read.
  ASSERT_EQ(VendorAddresses.size(), 1u + 2 + 3 + 2);
  for (uintptr_t Address : VendorAddresses) {
    EXPECT_EQ(Address % alignof(EFI_GUID), 0u) << std::hex << Address;
  }
}

}  // namespace
}  // namespace configdb_test
