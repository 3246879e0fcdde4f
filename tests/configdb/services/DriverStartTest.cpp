// The driver start: the four interfaces on one handle, the PI tables made of the same
// functions, a refused database, the variable lock requests, and token numbers that
// name no token.
#include "platform/BuildSettings.h"
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

// Named objects, because the tests pass the addresses of these GUIDs and the macros are only
// initialisers.
const EFI_GUID kTokenGuid = PCD_TOKEN_PROTOCOL_GUID_INIT;
const EFI_GUID kPiGuid = EFI_PCD_PROTOCOL_GUID_INIT;
const EFI_GUID kInfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID_INIT;
const EFI_GUID kPiInfoGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID_INIT;

// Does nothing when called; the tests only need a function address to register and cancel.
VOID EFIAPI IgnoreSet(const EFI_GUID *, UINTN, VOID *, UINTN) {}

// Two PEI and three DXE tokens, with one Ex token in each image, both in SpaceB.
// NumbersThatNameNoToken counts on 6 naming nothing, so adding a token here means revisiting its
// list.
image::Description SmallDatabase() {
  DescriptionBuilder B;
  B.Add("PeiByte", Phase::Pei, ValueType::Uint8, 0x12);
  B.Add("PeiWord", Phase::Pei, ValueType::Uint32, 0x11223344, 0x20, 1);
  B.Add("DxeWord", Phase::Dxe, ValueType::Uint32, 0x55667788);
  // The default is overwritten with a byte that is neither 0 nor 1, so that a read can tell the
  // stored value from a normalised boolean.
  B.Add("DxeBool", Phase::Dxe, ValueType::Boolean, 0).Default = {0x02};
  B.Add("DxeExQuad", Phase::Dxe, ValueType::Uint64, 0x0102030405060708, 0x30, 1);
  return B.Desc;
}

TEST(DriverStart, InstallsBothPairsOnOneHandle) {
  ConfigDb Db(SmallDatabase());
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  std::vector<EFI_HANDLE> Handles = Db.Fw.LocateHandles(&kTokenGuid);
  // Exactly one handle is required, which also makes Handles[0] valid below. Comparing whole lists
  // then shows that the PI information interface sits on that same handle and nowhere else.
  ASSERT_EQ(Handles.size(), 1u);
  EXPECT_EQ(Db.Fw.LocateHandles(&kPiInfoGuid), Handles);
  for (const EFI_GUID *Guid : {&kTokenGuid, &kPiGuid, &kInfoGuid, &kPiInfoGuid}) {
    EXPECT_NE(Db.Fw.HandleProtocol(Handles[0], *Guid), nullptr);
  }
}

TEST(DriverStart, PiEntriesAreTheSameFunctions) {
  ConfigDb Db(SmallDatabase());
  ASSERT_NE(Db.PiPcd, nullptr);
  PCD_TOKEN_PROTOCOL &T = *Db.Pcd;
  EFI_PCD_PROTOCOL &P = *Db.PiPcd;
  // The PI members take a GUID and a number, so they are paired with the InSpace forms, not with
  // those that take a global number. The casts to void pointers let functions of different types
  // share one list.
  const std::vector<std::pair<void *, void *>> Pairs = {
      {(void *)P.SetSku, (void *)T.SetSku},
      {(void *)P.Get8, (void *)T.Get8InSpace},
      {(void *)P.Get16, (void *)T.Get16InSpace},
      {(void *)P.Get32, (void *)T.Get32InSpace},
      {(void *)P.Get64, (void *)T.Get64InSpace},
      {(void *)P.GetPtr, (void *)T.GetPtrInSpace},
      {(void *)P.GetBool, (void *)T.GetBoolInSpace},
      {(void *)P.GetSize, (void *)T.GetSizeInSpace},
      {(void *)P.Set8, (void *)T.Set8InSpace},
      {(void *)P.Set16, (void *)T.Set16InSpace},
      {(void *)P.Set32, (void *)T.Set32InSpace},
      {(void *)P.Set64, (void *)T.Set64InSpace},
      {(void *)P.SetPtr, (void *)T.SetPtrInSpace},
      {(void *)P.SetBool, (void *)T.SetBoolInSpace},
      {(void *)P.CallbackOnSet, (void *)T.CallbackOnSet},
      {(void *)P.CancelCallback, (void *)T.CancelCallback},
      {(void *)P.GetNextToken, (void *)T.GetNextToken},
      {(void *)P.GetNextTokenSpace, (void *)T.GetNextTokenSpace},
      {(void *)Db.PiInfo->GetInfo, (void *)Db.Info->GetInfoInSpace},
      {(void *)Db.PiInfo->GetSku, (void *)Db.Info->GetSku},
  };
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    EXPECT_EQ(Pairs[Index].first, Pairs[Index].second) << "PI entry " << Index;
    // Two empty entries would compare equal, so the null check is needed as well.
    EXPECT_NE(Pairs[Index].first, nullptr) << "PI entry " << Index;
  }
  // Every table entry is filled and lies in the image.
  const hostfw::ImageInfo *Loaded = nullptr;
  // The fixture does not keep the driver's image handle, so it is found by asking for each handle
  // in turn. FindImage gives null for handles that are not images, such as the one carrying the
  // interfaces.
  for (EFI_HANDLE H : Db.Fw.LocateHandles()) {
    if (const hostfw::ImageInfo *I = Db.Fw.FindImage(H)) {
      Loaded = I;
    }
  }
  ASSERT_NE(Loaded, nullptr);
  // Reads the interface as an array of pointers, which works only while PCD_TOKEN_PROTOCOL holds
  // nothing but function pointers. A data member added to it would fail the range check below.
  void *const *Entries = reinterpret_cast<void *const *>(Db.Pcd);
  for (size_t Index = 0; Index < sizeof(PCD_TOKEN_PROTOCOL) / sizeof(void *); Index++) {
    uint8_t *Entry = static_cast<uint8_t *>(Entries[Index]);
    EXPECT_TRUE(Entry >= Loaded->MappedBase && Entry < Loaded->MappedBase + Loaded->SizeOfImage) << Index;
  }
}

TEST(DriverStart, ReadsThroughEveryWidth) {
  ConfigDb Db(SmallDatabase());
  EXPECT_EQ(Db.Pcd->Get8(Db.Number("PeiByte")), 0x12);
  EXPECT_EQ(Db.Pcd->Get32(Db.Number("DxeWord")), 0x55667788u);
  EXPECT_EQ(Db.Pcd->Get16(Db.Number("DxeWord")), 0x7788);  // the width is the caller's choice
  EXPECT_EQ(Db.Pcd->GetBool(Db.Number("DxeBool")), 2);     // as stored, not reduced to 1
  // These calls name a token by space GUID and Ex number: 0x30 in space 1 is DxeExQuad and 0x20 is
  // PeiWord, one from each image.
  EXPECT_EQ(Db.PiPcd->Get64(Db.Space(1), 0x30), 0x0102030405060708u);
  EXPECT_EQ(Db.PiPcd->Get32(Db.Space(1), 0x20), 0x11223344u);
  EXPECT_EQ(Db.PiPcd->GetSize(Db.Space(1), 0x30), 8u);
}

// Numbers that name no token, through every member: nothing is read or written.
TEST(DriverStart, NumbersThatNameNoToken) {
  ConfigDb Db(SmallDatabase());
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  EFI_PCD_PROTOCOL_CALLBACK Callback = IgnoreSet;
  const EFI_GUID Unknown = {0x12345678, 0, 0, {0}};
  // 0 lies below the first token, 6 just past the five of SmallDatabase and 1000 well beyond them.
  // The largest UINTN would show a bounds check that wraps when it adds to the number.
  for (UINTN N : {UINTN(0), UINTN(6), UINTN(1000), ~UINTN(0)}) {
    SCOPED_TRACE(N);
    EXPECT_EQ(Db.Pcd->Get8(N), 0);
    EXPECT_EQ(Db.Pcd->Get64(N), 0u);
    EXPECT_EQ(Db.Pcd->GetPtr(N), nullptr);
    EXPECT_EQ(Db.Pcd->GetSize(N), 0u);
    EXPECT_EQ(Db.Pcd->Set32(N, 1), EFI_NOT_FOUND);
    // A proper size and buffer, so that the number is the only reason for SetPtr to refuse.
    UINTN Size = 4;
    uint32_t Value = 0;
    EXPECT_EQ(Db.Pcd->SetPtr(N, &Size, &Value), EFI_NOT_FOUND);
    EXPECT_EQ(Db.Pcd->CallbackOnSet(nullptr, N, Callback), EFI_NOT_FOUND);
    EXPECT_EQ(Db.Pcd->CancelCallback(nullptr, N, Callback), EFI_NOT_FOUND);
    // Unknown (GUID, number) pairs and a null GUID behave alike.
    for (const EFI_GUID *Guid : {&Unknown, static_cast<const EFI_GUID *>(nullptr)}) {
      EXPECT_EQ(Db.Pcd->Get32InSpace(Guid, N), 0u);
      EXPECT_EQ(Db.Pcd->GetPtrInSpace(Guid, N), nullptr);
      EXPECT_EQ(Db.Pcd->GetSizeInSpace(Guid, N), 0u);
      EXPECT_EQ(Db.Pcd->Set8InSpace(Guid, N, 1), EFI_NOT_FOUND);
      EXPECT_EQ(Db.Pcd->SetPtrInSpace(Guid, N, &Size, &Value), EFI_NOT_FOUND);
    }
    // Only the unknown GUID is tried here, because a null GUID makes N a global number, and that
    // form was checked above.
    EXPECT_EQ(Db.Pcd->CallbackOnSet(&Unknown, N, Callback), EFI_NOT_FOUND);
  }
  // Beyond the return values, the firmware must have recorded no failure during these calls.
  EXPECT_EQ(Db.Fw.Failures().size(), 0u);
}

// Ex numbers are 32-bit for reads, sizes, sets and callbacks; enumeration and
// information compare the whole number.
TEST(DriverStart, ExNumberUpperBits) {
  ConfigDb Db(SmallDatabase());
  // This is 0x100000030. Its low 32 bits are 0x30, the Ex number of DxeExQuad, so a member that
  // drops the upper half finds that token and one that compares all 64 bits finds none.
  const UINTN High = (UINTN(1) << 32) | 0x30;
  EXPECT_EQ(Db.Pcd->Get64InSpace(Db.Space(1), High), 0x0102030405060708u);
  EXPECT_EQ(Db.Pcd->GetSizeInSpace(Db.Space(1), High), 8u);
  EXPECT_EQ(Db.Pcd->Set64InSpace(Db.Space(1), High, 7), EFI_SUCCESS);
  // Reading back through the plain number shows that the set reached DxeExQuad itself.
  EXPECT_EQ(Db.Pcd->Get64InSpace(Db.Space(1), 0x30), 7u);
  EFI_PCD_PROTOCOL_CALLBACK Callback = IgnoreSet;
  EXPECT_EQ(Db.Pcd->CallbackOnSet(Db.Space(1), High, Callback), EFI_SUCCESS);
  // Registered under High and cancelled under 0x30: this succeeds only if both calls reduce the
  // number to the same token.
  EXPECT_EQ(Db.Pcd->CancelCallback(Db.Space(1), 0x30, Callback), EFI_SUCCESS);
  EFI_PCD_INFO Info = {};
  EXPECT_EQ(Db.Info->GetInfoInSpace(Db.Space(1), High, &Info), EFI_NOT_FOUND);
  UINTN Token = High;
  EXPECT_EQ(Db.Pcd->GetNextToken(Db.Space(1), &Token), EFI_NOT_FOUND);
  // A failed enumeration step must leave the caller's number as it was.
  EXPECT_EQ(Token, High);
}

TEST(DriverStart, RefusedDatabaseInstallsNothing) {
  hostfw::Firmware Fw;
  image::BuiltImages Images = image::BuildImages(SmallDatabase());
  // Flipping every bit makes the byte differ from the right one whatever its value is.
  Images.Dxe[0] ^= 0xFF;  // the signature
  const EFI_GUID DriverFile = DRIVER_FILE_GUID_INIT;
  Fw.AddFvRawSection(DriverFile, Images.Dxe);
  hostfw::ImageLoad Load = Fw.LoadImageFile(CONFIGDB_IMAGE);
  // Loading must succeed, so that the error expected below comes from the driver's own start and
  // not from a missing or unreadable file.
  ASSERT_TRUE(Load) << Load.Error;
  EXPECT_TRUE(EFI_ERROR(Fw.StartImage(Load.Handle)));
  for (const EFI_GUID *Guid : {&kTokenGuid, &kPiGuid, &kInfoGuid, &kPiInfoGuid}) {
    EXPECT_EQ(Fw.LocateProtocol(*Guid), nullptr);
  }
}

// HII tokens of both images; two flagged tokens share variable "Shared".
image::Description LockDatabase() {
  // PeiOpen is an HII token without the lock flag and PeiData is no HII token, so neither may
  // appear among the requests. SharedA and SharedB are 16-bit fields at offsets 0 and 2 of one
  // variable.
  DescriptionBuilder B;
  B.AddHii("PeiLocked", Phase::Pei, ValueType::Uint8, 1, u"PeiVar", 0, 0, true);
  B.AddHii("PeiOpen", Phase::Pei, ValueType::Uint8, 1, u"OpenVar", 0);
  B.Add("PeiData", Phase::Pei, ValueType::Uint8, 1);
  B.AddHii("SharedA", Phase::Dxe, ValueType::Uint16, 2, u"Shared", 0, 0, true);
  B.AddHii("SharedB", Phase::Dxe, ValueType::Uint16, 3, u"Shared", 2, 0, true, 0x40);
  return B.Desc;
}

// Gives the requested names in the order they were made, repeats included, and checks on the way
// that each request carries the vendor GUID.
std::vector<std::u16string> RequestNames(const hostfw::Firmware &Fw) {
  std::vector<std::u16string> Names;
  for (const hostfw::LockRequest &R : Fw.LockRequests()) {
    EXPECT_TRUE(hostfw::operator==(R.Guid, kVendor));
    Names.push_back(R.Name);
  }
  return Names;
}

TEST(VariableLock, RequestsOnStartAndOnEveryInstallation) {
  // PEI tokens come before DXE tokens, and there is one request for each flagged token, not for
  // each variable, so "Shared" appears twice.
  const std::vector<std::u16string> OnePass = {u"PeiVar", u"Shared", u"Shared"};
  // The hook runs before the driver starts, so the lock interface is already there and the first
  // pass happens during the start.
  ConfigDb Db(LockDatabase(), [](hostfw::Firmware &Fw) { Fw.InstallVariableLock(); });
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  EXPECT_EQ(RequestNames(Db.Fw), OnePass);
  // A second installation must bring a complete second pass. The firmware's request log only
  // grows, so the expected list is the first pass followed by the same names again.
  Db.Fw.InstallVariableLock();
  std::vector<std::u16string> TwoPasses = OnePass;
  TwoPasses.insert(TwoPasses.end(), OnePass.begin(), OnePass.end());
  EXPECT_EQ(RequestNames(Db.Fw), TwoPasses);
  // A locked variable can no longer be created through a set.
  EXPECT_EQ(Db.Pcd->Set16(Db.Number("SharedA"), 9), EFI_WRITE_PROTECTED);
  // PeiOpen has no lock flag, so its variable can still be created, which shows that locking is
  // limited to flagged tokens.
  EXPECT_EQ(Db.Pcd->Set8(Db.Number("PeiOpen"), 9), EFI_SUCCESS);
}

TEST(VariableLock, NoProviderUntilItIsInstalled) {
  ConfigDb Db(LockDatabase());
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  EXPECT_TRUE(Db.Fw.LockRequests().empty());
  // The start succeeded without a lock interface, so a pass made now shows that the driver reacts
  // to a later installation and does not look just once.
  Db.Fw.InstallVariableLock();
  EXPECT_EQ(RequestNames(Db.Fw), (std::vector<std::u16string>{u"PeiVar", u"Shared", u"Shared"}));
}

TEST(VariableLock, EmptyPeiImageLocksDxeTokensOnly) {
  DescriptionBuilder B;
  B.AddHii("DxeLocked", Phase::Dxe, ValueType::Uint8, 1, u"DxeVar", 0, 0, true);
  // Names the same variable as DxeLocked but has no flag, so one request is expected, not two.
  // With no PEI token in the description, the fixture adds no PEI HOBs either.
  B.AddHii("DxeOpen", Phase::Dxe, ValueType::Uint8, 1, u"DxeVar", 1);
  ConfigDb Db(B.Desc, [](hostfw::Firmware &Fw) { Fw.InstallVariableLock(); });
  EXPECT_EQ(RequestNames(Db.Fw), (std::vector<std::u16string>{u"DxeVar"}));
}

}  // namespace
}  // namespace configdb_test
