// ConnectController and DisconnectController: a bus driver that makes a child, a leaf
// driver for the child, a rival for the bus, in version order or the caller's order.
#include "base/BaseLib.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/Drivers.h"

static const EFI_GUID BusIo = {0xC0F00201, 0x2222, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x21}};
static const EFI_GUID ChildIo = {0xC0F00202, 0x2222, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x22}};

static UINT32 BusInterface = 0xB0B0;
static EFI_HANDLE Controller;
static CONFORMANCE_DRIVER Bus, Leaf, Rival;

static BOOLEAN SetUp(UINT32 BusVersion, UINT32 RivalVersion) {
  Controller = NewHandle(&BusIo, &BusInterface);
  BOOLEAN Ok = Check(Controller != NULL, "making the controller");
  Ok &= CheckStatus(InstallDriver(&Bus, "bus", &BusIo, &ChildIo, BusVersion), EFI_SUCCESS, "installing the bus");
  Ok &= CheckStatus(InstallDriver(&Leaf, "leaf", &ChildIo, NULL, 0x10), EFI_SUCCESS, "installing the leaf");
  if (RivalVersion != 0)
    Ok &= CheckStatus(InstallDriver(&Rival, "rival", &BusIo, NULL, RivalVersion), EFI_SUCCESS, "installing the rival");
  ClearLog();
  return Ok;
}

static VOID TearDown() {
  DisconnectController(Controller, NULL, NULL);
  gBS->UninstallProtocolInterface(Controller, (EFI_GUID *)&BusIo, &BusInterface);
  RemoveDriver(&Bus);
  RemoveDriver(&Leaf);
  RemoveDriver(&Rival);
  ZeroMem(&Rival, sizeof(Rival));
}

static BOOLEAN ConnectStartsTheBusOnly() {
  BOOLEAN Ok = SetUp(0x10, 0);
  Ok = Ok && CheckStatus(ConnectController(Controller, NULL, NULL, FALSE), EFI_SUCCESS, "ConnectController");
  Ok = Ok && CheckLog("bus.Start", "not only the bus started") && Check(Bus.ChildCount == 1, "no child made");
  TearDown();
  return Ok;
}

static BOOLEAN RecursiveConnectReachesTheChild() {
  BOOLEAN Ok = SetUp(0x10, 0);
  Ok = Ok && CheckStatus(ConnectController(Controller, NULL, NULL, TRUE), EFI_SUCCESS, "recursive connect");
  Ok = Ok && CheckLog("bus.Start leaf.Start", "the leaf did not start on the child");
  TearDown();
  return Ok;
}

static BOOLEAN DisconnectStopsChildrenFirst() {
  BOOLEAN Ok = SetUp(0x10, 0);
  Ok = Ok && CheckStatus(ConnectController(Controller, NULL, NULL, TRUE), EFI_SUCCESS, "recursive connect");
  EFI_HANDLE Child = Bus.Children[0];
  ClearLog();
  Ok = Ok && CheckStatus(DisconnectController(Controller, NULL, NULL), EFI_SUCCESS, "DisconnectController");
  // The leaf may be stopped before the bus destroys the child, or by that destruction.
  if (Ok && !LogIs("leaf.Stop(0) bus.Stop(1) bus.Stop(0)")) {
    Ok = CheckLog("bus.Stop(1) leaf.Stop(0) bus.Stop(0)", "the leaf, the child and the bus were not all stopped");
  }
  Ok = Ok && Check(!HandleExists(Child), "the child handle stayed");
  TearDown();
  return Ok;
}

// U-Boot: given a handle that is no child of the controller, it stops the real child and
// the bus.
static BOOLEAN DisconnectOneChild() {
  BOOLEAN Ok = SetUp(0x10, 0);
  Ok = Ok && CheckStatus(ConnectController(Controller, NULL, NULL, FALSE), EFI_SUCCESS, "connect");
  EFI_HANDLE Child = Bus.Children[0];
  // A handle that is no child stops nothing (efihost also says EFI_INVALID_PARAMETER;
  // the rules name that status only for what is no handle at all).
  ClearLog();
  EFI_STATUS Status = DisconnectController(Controller, NULL, Controller);
  Ok = Ok && Check(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER, "a child that is not one") &&
       CheckLog("", "disconnecting a handle that is no child stopped something");
  // The only child goes, and the bus with it: it has nothing left to manage.
  Ok = Ok && CheckStatus(DisconnectController(Controller, NULL, Child), EFI_SUCCESS, "disconnecting the child") &&
       CheckLog("bus.Stop(1) bus.Stop(0)", "the bus was not stopped for the child and then itself");
  TearDown();
  return Ok;
}

// U-Boot: the bindings are tried in the order they were installed, not by version.
static BOOLEAN HigherVersionWins() {
  BOOLEAN Ok = SetUp(0x20, 0x10);
  EFI_STATUS Status = ConnectController(Controller, NULL, NULL, FALSE);
  Ok = Ok && CheckLog("bus.Start", "the lower version started first") && CheckStatus(Status, EFI_SUCCESS, "connect");
  TearDown();
  Ok = Ok && SetUp(0x10, 0x20);
  Status = ConnectController(Controller, NULL, NULL, FALSE);
  Ok = Ok && CheckLog("rival.Start", "the lower version started first") && CheckStatus(Status, EFI_SUCCESS, "connect");
  TearDown();
  return Ok;
}

// U-Boot: the list names the only drivers tried (the rules try the others after them).
static BOOLEAN CallersListComesFirst() {
  BOOLEAN Ok = SetUp(0x20, 0x10);
  EFI_HANDLE Drivers[] = {Rival.Binding.DriverBindingHandle, NULL};
  Ok = Ok && CheckStatus(ConnectController(Controller, Drivers, NULL, FALSE), EFI_SUCCESS, "connect");
  Ok = Ok && CheckLog("rival.Start", "the named driver did not start first");
  TearDown();
  return Ok;
}

static BOOLEAN ErrorsOfTheDriverModel() {
  UINT32 NotAHandle = 0;
  BOOLEAN Ok = CheckStatus(ConnectController(&NotAHandle, NULL, NULL, FALSE), EFI_INVALID_PARAMETER,
                           "connecting something that is no handle");
  Ok &= CheckStatus(DisconnectController(&NotAHandle, NULL, NULL), EFI_INVALID_PARAMETER,
                    "disconnecting something that is no handle");
  EFI_HANDLE Lonely = NewHandle(&ChildIo, &NotAHandle);
  Ok &= CheckStatus(ConnectController(Lonely, NULL, NULL, FALSE), EFI_NOT_FOUND, "connecting with no driver for it");
  Ok &= CheckStatus(DisconnectController(Lonely, NULL, NULL), EFI_SUCCESS, "disconnecting what nothing manages");
  gBS->UninstallProtocolInterface(Lonely, (EFI_GUID *)&ChildIo, &NotAHandle);
  return Ok;
}

static BOOLEAN ReinstallReconnects() {
  BOOLEAN Ok = SetUp(0x10, 0);
  RemoveDriver(&Bus);
  Ok &= CheckStatus(InstallDriver(&Bus, "bus", &BusIo, NULL, 0x10), EFI_SUCCESS, "a bus without children");
  Ok = Ok && CheckStatus(ConnectController(Controller, NULL, NULL, FALSE), EFI_SUCCESS, "connect");
  static UINT32 NewInterface = 0xB1B1;
  Ok = Ok &&
       CheckStatus(gBS->ReinstallProtocolInterface(Controller, (EFI_GUID *)&BusIo, &BusInterface, &NewInterface),
                   EFI_SUCCESS, "reinstall") &&
       CheckLog("bus.Start bus.Stop(0) bus.Start", "the driver was not stopped and started again");
  DisconnectController(Controller, NULL, NULL);
  gBS->ReinstallProtocolInterface(Controller, (EFI_GUID *)&BusIo, &NewInterface, &BusInterface);
  TearDown();
  return Ok;
}

static const CONFORMANCE_CASE Cases[] = {
    {"connect", ConnectStartsTheBusOnly},
    {"connect-recursive", RecursiveConnectReachesTheChild},
    {"disconnect-children-first", DisconnectStopsChildrenFirst},
    {"disconnect-one-child", DisconnectOneChild},
    {"version-order", HigherVersionWins},
    {"driver-image-list", CallersListComesFirst},
    {"errors", ErrorsOfTheDriverModel},
    {"reinstall-reconnects", ReinstallReconnects},
};

const CONFORMANCE_FAMILY DriverModelFamily = CONFORMANCE_FAMILY_OF("driver-model", Cases);
