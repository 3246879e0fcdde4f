// Firmware-volume cases found by fuzzing, named after what each shows.
#include <gtest/gtest.h>

#include "hostfw/Firmware.h"
#include "platform/FirmwareVolume2.h"
#include "platform/LoadedImage.h"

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

}  // namespace
