// Fixture for tests of build/efi/bytevm.efi in the emulated firmware, with boot-service
// wrappers that fail chosen calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "hostfw/Firmware.h"
#include "platform/DebugSupport.h"
#include "platform/EbcProtocol.h"

inline const EFI_GUID EbcProtocolGuid = EFI_EBC_PROTOCOL_GUID_INIT;
inline const EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;

// Each hook, when set, sees the call first and returns true with *Status to fail it.
struct ServiceFaults {
  std::function<bool(EFI_MEMORY_TYPE, UINTN, EFI_STATUS *)> AllocatePool;
  std::function<bool(EFI_GUID *, EFI_STATUS *)> InstallProtocolInterface;
  std::function<bool(EFI_HANDLE, EFI_STATUS *)> ReinstallProtocolInterface;
  std::function<bool(EFI_HANDLE, EFI_STATUS *)> HandleProtocol;
  std::function<bool(EFI_STATUS *)> LocateHandleBuffer;
  std::function<bool(EFI_STATUS *)> CreateEvent;
  std::vector<EFI_HANDLE> Uninstalled;  // handles UninstallProtocolInterface was called for
};

class BytevmImageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Loads and starts the driver image; returns its start status.
  EFI_STATUS StartDriver();
  hostfw::Firmware &Fw() { return *Firmware; }
  EFI_EBC_PROTOCOL *Ebc() { return (EFI_EBC_PROTOCOL *)Fw().LocateProtocol(EbcProtocolGuid); }
  EFI_DEBUG_SUPPORT_PROTOCOL *DebugSupport() {
    return (EFI_DEBUG_SUPPORT_PROTOCOL *)Fw().LocateProtocol(DebugSupportGuid);
  }

  std::unique_ptr<hostfw::Firmware> Firmware;
  EFI_HANDLE DriverHandle = nullptr;
  static inline ServiceFaults Faults;
};
