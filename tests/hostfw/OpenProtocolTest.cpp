// The protocol database's open records: OpenProtocol's attribute rules as a table, the
// disconnects that exclusive opens and uninstalls cause, and the handle lifetime.
#include <gtest/gtest.h>

#include "hostfw/Firmware.h"
#include "tests/hostfw/TestDrivers.h"

namespace {

using hostfw::operator==;
using testdrivers::TestDriver;

// kGuidA is the protocol that gets opened, kGuidB mostly serves to give a second handle something
// to live on, and kUnknown is never installed, so lookups of it have to fail.
const EFI_GUID kGuidA = {0xA1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const EFI_GUID kGuidB = {0xB2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const EFI_GUID kUnknown = {0xEE, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

// Each attribute is a single bit, so they can be or-ed together. In the table the only combination
// that is accepted is kDriver | kExclusive.
constexpr uint32_t kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr uint32_t kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr uint32_t kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr uint32_t kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr uint32_t kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr uint32_t kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Who opens: one of the two drivers (whose Stop lets go of kGuidA), a driver whose Stop
// fails, or no handle at all.
enum Who { kNone, kDriver1, kDriver2, kSticky };

// OnItself matters only for opens without kDriver or kExclusive, since OpenAs already names the
// opened handle as controller for those two.
struct Opening {
  uint32_t Attributes;
  Who Agent;
  bool OnItself = false;  // the controller is the handle opened
};

// One row runs on a fresh fixture: the opens in Before, then Request. RecordsAfter counts all
// records of kGuidA on Handle, those left from Before included. For an exclusive open that throws
// a driver out, one record goes and one comes, which leaves 1.
struct Row {
  const char *What;
  std::vector<Opening> Before;  // each must succeed
  Opening Request;
  bool NullInterface;
  EFI_STATUS Expected;
  size_t RecordsAfter;
};

// The fixture serves the TEST_F cases and is also created by hand for each row of AttributeTable.
// Its members and SetUp are public for that second use.
class OpenProtocolTest : public ::testing::Test {
 public:
  void SetUp() override {
    Fw.SetFailureHook([](const std::string &) {});
    // The handle variables start as null, so each install makes a new handle and stores it there.
    // Both carry the same interface pointer, but under different GUIDs.
    Fw.InstallProtocol(&Handle, kGuidA, &Interface);
    Fw.InstallProtocol(&Controller, kGuidB, &Interface);
    for (TestDriver *D : {&Driver1, &Driver2, &Sticky}) {
      D->Consumes = kGuidA;
      testdrivers::Install(*D, 1);
    }
    // With a Stop that fails, the firmware cannot take the protocol away from this driver, so
    // whatever needs the disconnect has to be refused.
    Sticky.StopFails = true;
  }
  // kNone falls to the default and gives a null agent. The other handles belong to the installed
  // drivers, so this is for use after SetUp.
  EFI_HANDLE AgentOf(Who Agent) {
    switch (Agent) {
      case kDriver1: return Driver1.Binding.DriverBindingHandle;
      case kDriver2: return Driver2.Binding.DriverBindingHandle;
      case kSticky: return Sticky.Binding.DriverBindingHandle;
      default: return nullptr;
    }
  }
  // The open is always of kGuidA on Handle. Tests that open another handle, or name another child,
  // call testdrivers::Open() directly.
  EFI_STATUS OpenAs(const Opening &O, VOID **Out) {
    EFI_GUID Guid = kGuidA;
    // A driver manages the handle it opens; other users name another controller.
    bool Manages = (O.Attributes & (kDriver | kExclusive)) != 0;
    // The condition groups as (Manages || O.OnItself) ? Handle : Controller. So {kGet, kDriver1}
    // names Controller, while {kDriver, kDriver1} names Handle.
    return testdrivers::Open()(Handle, &Guid, Out, AgentOf(O.Agent), Manages || O.OnItself ? Handle : Controller,
                               O.Attributes);
  }
  // The firmware allocates the array and the caller has to free it, so the entries are copied out
  // first and the list stays valid afterwards. Handle must still carry kGuidA, or the expectation
  // inside fails. That is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Records() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EFI_GUID Guid = kGuidA;
    auto Info = reinterpret_cast<EFI_OPEN_PROTOCOL_INFORMATION>(Fw.BootServices()->OpenProtocolInformation);
    EXPECT_EQ(Info(Handle, &Guid, &Entries, &Count), EFI_SUCCESS);
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> List(Entries, Entries + Count);
    Fw.BootServices()->FreePool(Entries);
    return List;
  }

  hostfw::Firmware Fw;
  // Only the address matters, as the interface pointer that opens have to return; no test reads
  // the 7.
  int Interface = 7;
  EFI_HANDLE Handle = nullptr;
  EFI_HANDLE Controller = nullptr;
  TestDriver Driver1, Driver2, Sticky;
};

// A plain TEST, since the rows must not see each other's records: each one builds its own
// firmware, handles and drivers.
TEST(OpenProtocolRules, AttributeTable) {
  const Row Rows[] = {
      {"get", {}, {kGet, kNone}, false, EFI_SUCCESS, 1},
      {"test leaves no record and needs no interface", {}, {kTest, kNone}, true, EFI_SUCCESS, 0},
      {"by handle needs an interface", {}, {kByHandle, kNone}, true, EFI_INVALID_PARAMETER, 0},
      {"no attribute", {}, {0, kDriver1}, false, EFI_INVALID_PARAMETER, 0},
      {"two attributes that do not combine", {}, {kGet | kDriver, kDriver1}, false, EFI_INVALID_PARAMETER, 0},
      {"by child with the handle as its own child", {}, {kChild, kDriver1, true}, false, EFI_INVALID_PARAMETER, 0},
      {"by driver needs an agent", {}, {kDriver, kNone}, false, EFI_INVALID_PARAMETER, 0},
      {"exclusive needs an agent", {}, {kExclusive, kNone}, false, EFI_INVALID_PARAMETER, 0},
      {"get twice counts one record", {{kGet, kDriver1}}, {kGet, kDriver1}, false, EFI_SUCCESS, 1},
      {"by driver again by the same driver", {{kDriver, kDriver1}}, {kDriver, kDriver1}, false, EFI_ALREADY_STARTED, 1},
      {"by driver while another driver holds it",
       {{kDriver, kDriver1}},
       {kDriver, kDriver2},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"get while a driver holds it", {{kDriver, kDriver1}}, {kGet, kDriver2}, false, EFI_SUCCESS, 2},
      {"exclusive disconnects the driver", {{kDriver, kDriver1}}, {kExclusive, kDriver2}, false, EFI_SUCCESS, 1},
      {"driver-exclusive disconnects the driver",
       {{kDriver, kDriver1}},
       {kDriver | kExclusive, kDriver2},
       false,
       EFI_SUCCESS,
       1},
      {"exclusive refused when the driver will not stop",
       {{kDriver, kSticky}},
       {kExclusive, kDriver2},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"by driver while held exclusively", {{kExclusive, kDriver2}}, {kDriver, kDriver1}, false, EFI_ACCESS_DENIED, 1},
      {"exclusive while held exclusively",
       {{kExclusive, kDriver2}},
       {kExclusive, kDriver1},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"exclusive again by the same agent",
       {{kExclusive, kDriver2}},
       {kExclusive, kDriver2},
       false,
       EFI_ACCESS_DENIED,
       1},
      {"driver-exclusive again by the same driver",
       {{kDriver | kExclusive, kDriver1}},
       {kDriver | kExclusive, kDriver1},
       false,
       EFI_ALREADY_STARTED,
       1},
      {"get while held exclusively", {{kExclusive, kDriver2}}, {kGet, kDriver1}, false, EFI_SUCCESS, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.What);
    // The fixture is abstract until TestBody is defined. The empty override makes it an ordinary
    // local object that is destroyed at the end of the row.
    struct Case : OpenProtocolTest {
      void TestBody() override {}
    } T;
    // The framework calls SetUp only on the test objects it creates itself, so it has to be called
    // here.
    T.SetUp();
    // A preparing open that fails ends the whole test, not just the row, because ASSERT returns
    // from the function.
    for (const Opening &Before : R.Before) {
      VOID *Out = nullptr;
      // A driver's open stands for its Start's: the binding's Stop closes it.
      ASSERT_EQ(T.OpenAs(Before, &Out), EFI_SUCCESS);
    }
    // The marker is neither null nor the interface, so the comparison below passes only if the
    // call wrote to Out.
    VOID *Out = reinterpret_cast<VOID *>(1);
    EXPECT_EQ(T.OpenAs(R.Request, R.NullInterface ? nullptr : &Out), R.Expected);
    // EFI_ALREADY_STARTED hands out the interface too, although no record is added.
    if (!R.NullInterface && (R.Expected == EFI_SUCCESS || R.Expected == EFI_ALREADY_STARTED)) {
      EXPECT_EQ(Out, &T.Interface);
    }
    EXPECT_EQ(T.Records().size(), R.RecordsAfter);
  }
}

TEST_F(OpenProtocolTest, MissingProtocolClearsTheInterface) {
  // Starting from a non-null value shows that the failing call itself cleared Out.
  VOID *Out = reinterpret_cast<VOID *>(1);
  EFI_GUID Guid = kUnknown;
  EXPECT_EQ(testdrivers::Open()(Handle, &Guid, &Out, nullptr, nullptr, kGet), EFI_UNSUPPORTED);
  EXPECT_EQ(Out, nullptr);
  // The address of a local variable is no handle, which gives EFI_INVALID_PARAMETER. A real handle
  // without the protocol gave EFI_UNSUPPORTED above.
  EXPECT_EQ(testdrivers::Open()(&Out, &Guid, &Out, nullptr, nullptr, kGet), EFI_INVALID_PARAMETER);
}

// The open leaves a record for the agent kDriver1 and the controller Controller. The calls then
// get one part wrong at a time: another agent or another controller finds nothing, and a null
// agent is an invalid argument, not a mere mismatch. Only the exact pair removes the record.
TEST_F(OpenProtocolTest, CloseNeedsTheSameAgentAndController) {
  VOID *Out = nullptr;
  ASSERT_EQ(OpenAs({kGet, kDriver1}, &Out), EFI_SUCCESS);
  EFI_GUID Guid = kGuidA;
  EXPECT_EQ(testdrivers::Close()(Handle, &Guid, AgentOf(kDriver2), Controller), EFI_NOT_FOUND);
  EXPECT_EQ(testdrivers::Close()(Handle, &Guid, AgentOf(kDriver1), Handle), EFI_NOT_FOUND);
  EXPECT_EQ(testdrivers::Close()(Handle, &Guid, nullptr, Controller), EFI_INVALID_PARAMETER);
  EXPECT_EQ(testdrivers::Close()(Handle, &Guid, AgentOf(kDriver1), Controller), EFI_SUCCESS);
  EXPECT_TRUE(Records().empty());
  Guid = kUnknown;
  // A protocol that the handle does not carry gives the same status as a record that does not
  // exist.
  EXPECT_EQ(testdrivers::Close()(Handle, &Guid, AgentOf(kDriver1), Controller), EFI_NOT_FOUND);
}

// The two equal gets share a record with OpenCount 2, while the driver's open keeps its own, so
// three opens give two entries, listed in the order they were first made.
TEST_F(OpenProtocolTest, InformationListsEachRecordWithItsCount) {
  VOID *Out = nullptr;
  ASSERT_EQ(OpenAs({kDriver, kDriver1}, &Out), EFI_SUCCESS);
  ASSERT_EQ(OpenAs({kGet, kDriver2}, &Out), EFI_SUCCESS);
  ASSERT_EQ(OpenAs({kGet, kDriver2}, &Out), EFI_SUCCESS);
  auto List = Records();
  ASSERT_EQ(List.size(), 2u);
  EXPECT_EQ(List[0].AgentHandle, AgentOf(kDriver1));
  EXPECT_EQ(List[0].ControllerHandle, Handle);
  EXPECT_EQ(List[0].Attributes, kDriver);
  EXPECT_EQ(List[0].OpenCount, 1u);
  EXPECT_EQ(List[1].Attributes, kGet);
  EXPECT_EQ(List[1].OpenCount, 2u);
}

TEST_F(OpenProtocolTest, UninstallDisconnectsTheDriverOrIsRefused) {
  std::vector<std::string> Log;
  Driver1.Log = &Log;
  Driver1.Name = "one";
  VOID *Out = nullptr;
  ASSERT_EQ(OpenAs({kDriver, kDriver1}, &Out), EFI_SUCCESS);
  // A get record does not stand in the way of the uninstall, so only Driver1 has to be
  // disconnected.
  ASSERT_EQ(OpenAs({kGet, kDriver2}, &Out), EFI_SUCCESS);
  // The driver's Stop lets go: the uninstall goes through, the get record with it.
  EXPECT_EQ(Fw.BootServices()->UninstallProtocolInterface(Handle, const_cast<EFI_GUID *>(&kGuidA), &Interface),
            EFI_SUCCESS);
  // Exactly one entry: Stop ran once, and only for the driver that held the protocol by driver.
  EXPECT_EQ(Log, std::vector<std::string>{"one.Stop(0)"});
  // Any error will do. kGuidA was the only protocol on Handle, so the handle is gone as well, and
  // Records() must not be used from here on.
  EXPECT_FALSE(testdrivers::Bs()->HandleProtocol(Handle, const_cast<EFI_GUID *>(&kGuidA), &Out) == EFI_SUCCESS);
  // A driver that will not stop keeps the interface: refused, and it is connected again.
  Fw.InstallProtocol(&Controller, kGuidA, &Interface);
  EFI_GUID Guid = kGuidA;
  ASSERT_EQ(testdrivers::Open()(Controller, &Guid, &Out, AgentOf(kSticky), Controller, kDriver), EFI_SUCCESS);
  EXPECT_EQ(Fw.BootServices()->UninstallProtocolInterface(Controller, &Guid, &Interface), EFI_ACCESS_DENIED);
  // After the refusal the same interface pointer is still found on the handle.
  EXPECT_EQ(Fw.HandleProtocol(Controller, kGuidA), &Interface);
}

TEST_F(OpenProtocolTest, UninstallMultipleWithAnUnknownGuidKeepsEverything) {
  // A second variable gives kGuidB an address of its own, so a mix-up of the two interfaces would
  // show.
  int Other = 2;
  EFI_HANDLE Lone = nullptr;
  ASSERT_EQ(Fw.BootServices()->InstallMultipleProtocolInterfaces(&Lone, &kGuidA, &Interface, &kGuidB, &Other, nullptr),
            EFI_SUCCESS);
  // The unknown GUID comes last, after the handle was emptied: the handle must survive.
  EXPECT_EQ(Fw.BootServices()->UninstallMultipleProtocolInterfaces(Lone, &kGuidA, &Interface, &kGuidB, &Other,
                                                                   &kUnknown, &Other, nullptr),
            EFI_INVALID_PARAMETER);
  // The failed call had both protocols to put back. Each has to return with its own interface, and
  // the list below has to show them in the order they were installed.
  EXPECT_EQ(Fw.HandleProtocol(Lone, kGuidA), &Interface);
  EXPECT_EQ(Fw.HandleProtocol(Lone, kGuidB), &Other);
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  auto PerHandle = reinterpret_cast<EFI_PROTOCOLS_PER_HANDLE>(Fw.BootServices()->ProtocolsPerHandle);
  ASSERT_EQ(PerHandle(Lone, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_TRUE(*Guids[0] == kGuidA);
  EXPECT_TRUE(*Guids[1] == kGuidB);
  // The array of GUID pointers belongs to the caller, who frees it once the GUIDs have been
  // compared.
  Fw.BootServices()->FreePool(Guids);
  // Without it the handle goes with its last protocol.
  EXPECT_EQ(Fw.BootServices()->UninstallMultipleProtocolInterfaces(Lone, &kGuidA, &Interface, &kGuidB, &Other, nullptr),
            EFI_SUCCESS);
  // Lone still holds the old value, but that no longer names a handle, which is why the result is
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(PerHandle(Lone, &Guids, &Count), EFI_INVALID_PARAMETER);
}

TEST_F(OpenProtocolTest, RecordsNamingAHandleGoWithIt) {
  int ChildInterface = 3;
  EFI_HANDLE Child = nullptr;
  Fw.InstallProtocol(&Child, kGuidB, &ChildInterface);
  VOID *Out = nullptr;
  EFI_GUID Guid = kGuidA;
  // Opened directly because OpenAs would name Controller: the record has to carry Child as its
  // controller.
  ASSERT_EQ(testdrivers::Open()(Handle, &Guid, &Out, AgentOf(kDriver1), Child, kChild), EFI_SUCCESS);
  ASSERT_EQ(Records().size(), 1u);
  // The child goes without closing what it had open: the record cannot outlive it.
  EXPECT_EQ(Fw.UninstallProtocol(Child, kGuidB, &ChildInterface), EFI_SUCCESS);
  // kGuidB was the only protocol on Child, so the handle went with it. The record goes too,
  // although the opened handle and the agent both still exist.
  EXPECT_TRUE(Records().empty());
}

TEST_F(OpenProtocolTest, InstallMultipleRefusesADevicePathAlreadyInstalled) {
  const EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  // A vendor node of 20 bytes (4 of header, 16 of GUID) and an end node of 4 bytes. Lengths are
  // stored low byte first, so 20, 0 means 20.
  static uint8_t Path[] = {HARDWARE_DEVICE_PATH,
                           HW_VENDOR_DP,
                           20,
                           0,
                           1,
                           2,
                           3,
                           4,
                           5,
                           6,
                           7,
                           8,
                           9,
                           10,
                           11,
                           12,
                           13,
                           14,
                           15,
                           16,
                           END_DEVICE_PATH_TYPE,
                           END_ENTIRE_DEVICE_PATH_SUBTYPE,
                           4,
                           0};
  // Equal bytes at another address: the refusal has to come from comparing the contents of the
  // paths, not their pointers.
  static uint8_t Same[sizeof(Path)];
  std::memcpy(Same, Path, sizeof(Path));
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(Fw.BootServices()->InstallMultipleProtocolInterfaces(&First, &DevicePathGuid, Path, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fw.BootServices()->InstallMultipleProtocolInterfaces(&Second, &kGuidA, &Interface, &DevicePathGuid, Same,
                                                                 nullptr),
            EFI_ALREADY_STARTED);
  // kGuidA stands before the device path in the list, so Second being null shows that the refused
  // call leaves the caller no handle carrying just the first protocol.
  EXPECT_EQ(Second, nullptr);
}

}  // namespace
