// A test card for the PCI tests: configuration spaces from ebc-rom's builder, a firmware
// with the card's function added and its trace collected, and a helper to damage bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostfw/Firmware.h"
#include "hostfw/PciDevice.h"
#include "tools/ebc-rom/RomBuilder.h"

namespace pcitest {

// Stores Value at Offset of a configuration space or ROM, to damage it.
template <typename T>
void Put(std::vector<uint8_t> &Bytes, size_t Offset, T Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(T));
}

// A table row: bytes damaged one way, and the start of the refusal it must bring.
struct DamageCase {
  const char *Name;
  std::function<void(std::vector<uint8_t> &)> Damage;
  const char *Message;
};

constexpr uint16_t kVendor = 0x1EBC;
constexpr uint16_t kDevice = 0x0042;

// BAR 0: 4 KiB of 32-bit memory; BAR 2: 32 bytes of I/O; BARs 3 and 4: 64 KiB of
// prefetchable 64-bit memory.
inline ebcrom::ConfigSettings DefaultCard() {
  ebcrom::ConfigSettings Settings;
  Settings.VendorId = kVendor;
  Settings.DeviceId = kDevice;
  Settings.Bars = {{0, false, false, false, 4096}, {2, true, false, false, 32}, {3, false, true, true, 65536}};
  return Settings;
}

inline std::vector<uint8_t> ConfigBytes(const ebcrom::ConfigSettings &Settings) {
  ebcrom::BuildResult Config = ebcrom::BuildConfigSpace(Settings);
  EXPECT_TRUE(Config) << Config.Error;
  return Config.Bytes;
}

class CardTest : public ::testing::Test {
 protected:
  CardTest() {
    Fw.SetFailureHook([](const std::string &) {});
    hostfw::SetPciTraceHook(Fw, [this](const std::string &Line) { Trace.push_back(Line); });
  }
  // Adds a function; the test fails when it is refused.
  EFI_PCI_IO_PROTOCOL *Add(std::vector<uint8_t> Config, std::unique_ptr<hostfw::PciDeviceModel> Model = nullptr,
                           std::vector<uint8_t> Rom = {}, const std::string &RomName = "") {
    hostfw::PciDeviceSetup Setup;
    Setup.Name = "card.bin";
    Setup.Config = std::move(Config);
    Setup.Model = std::move(Model);
    Setup.Rom = std::move(Rom);
    Setup.RomName = RomName;
    std::string Error;
    Handle = hostfw::AddPciDevice(Fw, std::move(Setup), Error);
    EXPECT_NE(Handle, nullptr) << Error;
    const EFI_GUID Guid = EFI_PCI_IO_PROTOCOL_GUID_INIT;
    return static_cast<EFI_PCI_IO_PROTOCOL *>(Fw.HandleProtocol(Handle, Guid));
  }

  hostfw::Firmware Fw;
  EFI_HANDLE Handle = nullptr;
  std::vector<std::string> Trace;
};

}  // namespace pcitest
