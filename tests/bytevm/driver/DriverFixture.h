// Fixture for host tests of the driver library: a fresh fake firmware and driver globals
// back at their start values.
#pragma once

#include <gtest/gtest.h>

#include "bytevm/driver/DebugSupport.h"
#include "bytevm/driver/ExceptionDispatch.h"
#include "bytevm/driver/Thunks.h"
#include "bytevm/driver/VmStackPool.h"
#include "tests/bytevm/driver/DriverTestFirmware.h"

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drivertest::Install();
    ImageRecordList = nullptr;
    ICacheFlush = nullptr;
    VmStackPool = {};
    PeriodicCallback = nullptr;
    for (auto &Slot : ExceptionCallbackTable) Slot = nullptr;
  }
  void TearDown() override { drivertest::Uninstall(); }
  drivertest::Firmware &Fw() { return *drivertest::Current; }
};
