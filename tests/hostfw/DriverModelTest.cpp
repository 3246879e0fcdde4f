// ConnectController and DisconnectController with the test drivers: priority order,
// recursion into children, disconnecting one child or all, and the reconnect that
// ReinstallProtocolInterface implies.
#include <gtest/gtest.h>

#include "hostfw/Firmware.h"
#include "platform/BusSpecificDriverOverride.h"
#include "tests/hostfw/TestDrivers.h"

namespace {

using testdrivers::TestDriver;

const EFI_GUID kBusIo = {0xB0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const EFI_GUID kChildIo = {0xC0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class DriverModelTest : public ::testing::Test {
 protected:
  DriverModelTest() {
    Fw.SetFailureHook([](const std::string &) {});
    Fw.InstallProtocol(&Controller, kBusIo, &BusInterface);
    Bus.Name = "bus";
    Bus.Consumes = kBusIo;
    Bus.MakesChild = true;
    Bus.ChildProtocol = kChildIo;
    Leaf.Name = "leaf";
    Leaf.Consumes = kChildIo;
    Rival.Name = "rival";
    Rival.Consumes = kBusIo;
    for (TestDriver *D : {&Bus, &Leaf, &Rival}) D->Log = &Log;
  }
  EFI_STATUS Connect(EFI_HANDLE Handle, EFI_HANDLE *Images, bool Recursive) {
    return reinterpret_cast<EFI_CONNECT_CONTROLLER>(Fw.BootServices()->ConnectController)(Handle, Images, nullptr,
                                                                                          Recursive);
  }
  EFI_STATUS Disconnect(EFI_HANDLE Handle, EFI_HANDLE Driver, EFI_HANDLE Child) {
    return reinterpret_cast<EFI_DISCONNECT_CONTROLLER>(Fw.BootServices()->DisconnectController)(Handle, Driver, Child);
  }

  hostfw::Firmware Fw;
  int BusInterface = 1;
  EFI_HANDLE Controller = nullptr;
  TestDriver Bus, Leaf, Rival;
  std::vector<std::string> Log;
};

using Lines = std::vector<std::string>;

TEST_F(DriverModelTest, RecursiveConnectReachesTheChildren) {
  testdrivers::Install(Bus, 0x10);
  testdrivers::Install(Leaf, 0x10);
  EXPECT_EQ(Connect(Controller, nullptr, false), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"bus.Start"}));
  ASSERT_EQ(Bus.Children.size(), 1u);
  EFI_HANDLE Child = Bus.Children[0];
  // Not recursive: the child waits; connected on its own it gets the leaf.
  EXPECT_EQ(Connect(Child, nullptr, false), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"bus.Start", "leaf.Start"}));
  // Disconnecting the bus stops the leaf on the child, then the child, then the bus.
  EXPECT_EQ(Disconnect(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"bus.Start", "leaf.Start", "leaf.Stop(0)", "bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_TRUE(Fw.LocateHandles(&kChildIo).empty());
  Log.clear();
  EXPECT_EQ(Connect(Controller, nullptr, true), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"bus.Start", "leaf.Start"}));
}

TEST_F(DriverModelTest, HigherVersionFirstUnlessTheCallerNamesADriver) {
  testdrivers::Install(Rival, 0x10);
  testdrivers::Install(Bus, 0x20);
  EXPECT_EQ(Connect(Controller, nullptr, false), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"bus.Start"}));  // the rival's Supported met the bus's open
  EXPECT_EQ(Disconnect(Controller, nullptr, nullptr), EFI_SUCCESS);
  Log.clear();
  EFI_HANDLE Images[] = {Rival.Binding.DriverBindingHandle, nullptr};
  EXPECT_EQ(Connect(Controller, Images, false), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"rival.Start"}));
}

// A bus's override names images; each call hands out the one after the last.
struct Override {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Protocol;
  EFI_HANDLE Image;
};
EFI_STATUS EFIAPI NextDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *Image) {
  auto *Self = reinterpret_cast<Override *>(This);
  if (*Image == Self->Image) return EFI_NOT_FOUND;
  *Image = Self->Image;
  return EFI_SUCCESS;
}

TEST_F(DriverModelTest, BusOverrideComesBeforeTheVersions) {
  testdrivers::Install(Rival, 0x10);
  testdrivers::Install(Bus, 0x20);
  // The rival's binding lives on a handle of its own; the override names its image.
  EFI_HANDLE RivalImage = Fw.CreateHostImageHandle("rival");
  Rival.Binding.ImageHandle = RivalImage;
  Override Named{{NextDriver}, RivalImage};
  const EFI_GUID OverrideGuid = EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID_INIT;
  Fw.InstallProtocol(&Controller, OverrideGuid, &Named.Protocol);
  EXPECT_EQ(Connect(Controller, nullptr, false), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"rival.Start"}));
  EXPECT_EQ(Disconnect(Controller, nullptr, nullptr), EFI_SUCCESS);
  Fw.UninstallProtocol(Controller, OverrideGuid, &Named.Protocol);
  // The caller may name the image instead of the binding's handle.
  Log.clear();
  EFI_HANDLE Images[] = {RivalImage, nullptr};
  EXPECT_EQ(Connect(Controller, Images, false), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"rival.Start"}));
}

TEST_F(DriverModelTest, DisconnectingOneChildLeavesTheOthers) {
  testdrivers::Install(Bus, 0x10);
  ASSERT_EQ(Connect(Controller, nullptr, false), EFI_SUCCESS);
  // A second start of the bus on the same controller is refused by its own open.
  EXPECT_EQ(Connect(Controller, nullptr, false), EFI_NOT_FOUND);
  ASSERT_EQ(Bus.Children.size(), 1u);
  EFI_HANDLE Child = Bus.Children[0];
  EXPECT_EQ(Disconnect(Controller, nullptr, Controller), EFI_INVALID_PARAMETER);
  // The only child goes, and with it the bus's hold on the controller.
  EXPECT_EQ(Disconnect(Controller, nullptr, Child), EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"bus.Start", "bus.Stop(1)", "bus.Stop(0)"}));
  // Nothing manages the controller: success with nothing to do.
  EXPECT_EQ(Disconnect(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Disconnect(Controller, Bus.Binding.DriverBindingHandle, nullptr), EFI_SUCCESS);
}

TEST_F(DriverModelTest, ErrorsOfConnectAndDisconnect) {
  int NotAHandle = 0;
  EXPECT_EQ(Connect(&NotAHandle, nullptr, false), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Connect(Controller, nullptr, false), EFI_NOT_FOUND);  // no driver at all
  EXPECT_EQ(Disconnect(&NotAHandle, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Disconnect(Controller, &NotAHandle, nullptr), EFI_INVALID_PARAMETER);
  testdrivers::Install(Bus, 0x10);
  Bus.StopFails = true;
  ASSERT_EQ(Connect(Controller, nullptr, false), EFI_SUCCESS);
  EXPECT_EQ(Disconnect(Controller, nullptr, nullptr), EFI_DEVICE_ERROR);
}

TEST_F(DriverModelTest, ReinstallReconnectsTheDriverToTheNewInterface) {
  testdrivers::Install(Rival, 0x10);
  ASSERT_EQ(Connect(Controller, nullptr, false), EFI_SUCCESS);
  int NewInterface = 2;
  EXPECT_EQ(Fw.BootServices()->ReinstallProtocolInterface(Controller, const_cast<EFI_GUID *>(&kBusIo), &BusInterface,
                                                          &NewInterface),
            EFI_SUCCESS);
  EXPECT_EQ(Log, (Lines{"rival.Start", "rival.Stop(0)", "rival.Start"}));
  EXPECT_EQ(Fw.HandleProtocol(Controller, kBusIo), &NewInterface);
  // A driver that will not let go keeps the old interface.
  Rival.StopFails = true;
  EXPECT_EQ(Fw.BootServices()->ReinstallProtocolInterface(Controller, const_cast<EFI_GUID *>(&kBusIo), &NewInterface,
                                                          &BusInterface),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Fw.HandleProtocol(Controller, kBusIo), &NewInterface);
}

}  // namespace
