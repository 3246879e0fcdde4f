// Cases of the emulated firmware found by fuzzing, one per fault, named after what each shows.
#include <gtest/gtest.h>

#include "hostfw/Firmware.h"
#include "platform/FirmwareVolume2.h"
#include "platform/LoadedImage.h"
#include "platform/VariableWriteLock.h"

#include <cstring>

namespace {

// An empty RAW section has no data pointer; copying "nothing" from it was a memcpy from
// null, undefined behaviour that the sanitizer build stopped on.
TEST(FirmwareVolumeRegression, EmptyRawSectionReadsAsZeroBytes) {
  hostfw::Firmware Fw;
  const EFI_GUID File = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  Fw.AddFvRawSection(File, {});
  EFI_HANDLE Image = Fw.CreateHostImageHandle();
  const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  const EFI_GUID VolumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID_INIT;
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Image, LoadedImageGuid));
  ASSERT_NE(Loaded, nullptr);
  auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Fw.HandleProtocol(Loaded->DeviceHandle, VolumeGuid));
  ASSERT_NE(Volume, nullptr);
  for (bool CallerBuffer : {false, true}) {
    uint8_t Own[4];
    VOID *Buffer = CallerBuffer ? Own : nullptr;
    UINTN Size = CallerBuffer ? 0 : 99;
    UINT32 Authentication = 1;
    EXPECT_EQ(Volume->ReadSection(Volume, &File, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication), EFI_SUCCESS);
    EXPECT_EQ(Size, 0u);
    if (!CallerBuffer) Fw.BootServices()->FreePool(Buffer);
  }
}

// A database image may put its GUID list and string pool at any byte offset, so a
// driver hands the variable services names and GUIDs at odd addresses; the services
// bound references to them as aligned objects, which the sanitizer build stopped on.
TEST(VariableServicesRegression, NamesAndGuidsAtOddAddressesAreAccepted) {
  hostfw::Firmware Fw;
  const char16_t Name[] = u"Setup";
  const EFI_GUID Vendor = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  alignas(8) uint8_t Odd[64];
  std::memcpy(Odd + 1, Name, sizeof(Name));
  std::memcpy(Odd + 1 + sizeof(Name), &Vendor, sizeof(Vendor));
  auto *OddName = reinterpret_cast<CHAR16 *>(Odd + 1);
  auto *OddGuid = reinterpret_cast<EFI_GUID *>(Odd + 1 + sizeof(Name));
  uint8_t Value = 7;
  EFI_RUNTIME_SERVICES *Runtime = Fw.RuntimeServices();
  EXPECT_EQ(Runtime->SetVariable(OddName, OddGuid, 7, 1, &Value), EFI_SUCCESS);
  UINTN Size = 1;
  uint8_t Read = 0;
  EXPECT_EQ(Runtime->GetVariable(OddName, OddGuid, nullptr, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, 7);
  const EFI_GUID LockGuid = VARIABLE_WRITE_LOCK_PROTOCOL_GUID_INIT;
  EFI_HANDLE Provider = Fw.InstallVariableLock();
  auto *Lock = static_cast<VARIABLE_WRITE_LOCK_PROTOCOL *>(Fw.HandleProtocol(Provider, LockGuid));
  ASSERT_NE(Lock, nullptr);
  EXPECT_EQ(Lock->LockVariable(Lock, OddName, OddGuid), EFI_SUCCESS);
  EXPECT_TRUE(Fw.IsVariableLocked(u"Setup", Vendor));
}

}  // namespace
