// Emulated PCI functions: the configuration spaces refused, the controller handle's
// device path, the storage card model's registers and DMA, and an option ROM's image
// loaded from the ROM with the card as its device.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/LoadedImage.h"
#include "tests/hostfw/PciTestCard.h"
#include "tools/host-support/FileReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pcitest::CardTest;
using pcitest::Put;

// The BAR values are size masks: clear the flag bits, invert and add 1 to get the size. 0xF0000000
// gives 0x10000000 and 0xFFFFFE01, without its I/O flag, gives 0x200. 0xFFEFF000 has bit 12 as its
// lowest address bit but lacks bit 20, so it describes no power of two. In a memory BAR, bits 1
// and 2 are the type: 0xFFFFF002 has the reserved type 1, 0xFFFFF004 the 64-bit type 2. In header
// type 0x81 the top bit is the multifunction flag, which leaves type 1.
TEST_F(CardTest, RefusesConfigurationSpacesNamingTheField) {
  const pcitest::DamageCase Cases[] = {
      {"size", [](Bytes &C) { C.resize(255); }, "card.bin: 255 bytes: a configuration space has 256 bytes"},
      {"no function", [](Bytes &C) { Put<uint16_t>(C, 0, 0xFFFF); }, "card.bin: vendor ID 0xFFFF (at 0x0)"},
      {"a bridge", [](Bytes &C) { C[0x0E] = 0x81; }, "card.bin: header type 1 (at 0xE): only type 0 functions"},
      {"reserved memory type", [](Bytes &C) { Put<uint32_t>(C, 0x10, 0xFFFFF002); },
       "card.bin: BAR 0 (at 0x10) 0xFFFFF002: memory type 1 is reserved"},
      {"a hole in the address bits", [](Bytes &C) { Put<uint32_t>(C, 0x10, 0xFFEFF000); },
       "card.bin: BAR 0 (at 0x10) 0xFFEFF000: the address bits above the lowest one set must all be set"},
      {"no address bits", [](Bytes &C) { Put<uint32_t>(C, 0x10, 0x8); },
       "card.bin: BAR 0 (at 0x10) 0x8: no address bits set"},
      {"64-bit BAR 5", [](Bytes &C) { Put<uint32_t>(C, 0x24, 0xFFFFF004); },
       "card.bin: BAR 5 (at 0x24) 0xFFFFF004: a 64-bit BAR needs the next BAR"},
      {"memory too large", [](Bytes &C) { Put<uint32_t>(C, 0x10, 0xF0000000); },
       "card.bin: BAR 0 (at 0x10) 0xF0000000: size 0x10000000 exceeds the 0x1000000 bytes"},
      {"I/O too large", [](Bytes &C) { Put<uint32_t>(C, 0x18, 0xFFFFFE01); },
       "card.bin: BAR 2 (at 0x18) 0xFFFFFE01: size 0x200 exceeds the 0x100 bytes"},
  };
  for (const pcitest::DamageCase &Case : Cases) {
    // Starts from an intact card each time, so that one case's damage does not carry over to the
    // next.
    Bytes Config = pcitest::ConfigBytes(pcitest::DefaultCard());
    Case.Damage(Config);
    hostfw::PciDeviceSetup Setup;
    Setup.Name = "card.bin";
    Setup.Config = Config;
    std::string Error;
    // Setup is moved from here, which is why it is built inside the loop.
    EXPECT_EQ(hostfw::AddPciDevice(Fw, std::move(Setup), Error), nullptr) << Case.Name;
    // The expected text is a prefix: the message may go on after it.
    EXPECT_EQ(Error.rfind(Case.Message, 0), 0u) << Case.Name << ": " << Error;
  }
  // A model refuses a card without the registers it needs.
  ebcrom::ConfigSettings NoBar0 = pcitest::DefaultCard();
  // Drops the first entry, BAR 0, where the RAM disk model has its registers. The configuration
  // space itself stays valid, so the refusal comes from the model and carries its name.
  NoBar0.Bars.erase(NoBar0.Bars.begin());
  hostfw::PciDeviceSetup Setup;
  Setup.Name = "card.bin";
  Setup.Config = pcitest::ConfigBytes(NoBar0);
  Setup.Model = hostfw::MakeRamDiskModel(4);
  std::string Error;
  EXPECT_EQ(hostfw::AddPciDevice(Fw, std::move(Setup), Error), nullptr);
  EXPECT_EQ(Error, "card.bin: model ramdisk: needs BAR 0 to be memory of 64 bytes or more");
}

TEST_F(CardTest, TheControllerHasAPciDevicePathAndFunctionsTakeTheNextDevice) {
  Add(pcitest::ConfigBytes(pcitest::DefaultCard()));
  // Handle follows the card added last, so the first card's handle is kept before the next Add.
  EFI_HANDLE First = Handle;
  EFI_PCI_IO_PROTOCOL *Second = Add(pcitest::ConfigBytes(pcitest::DefaultCard()));
  const EFI_GUID PathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID_INIT;
  auto *Path = static_cast<const uint8_t *>(Fw.HandleProtocol(First, PathGuid));
  ASSERT_NE(Path, nullptr);
  // PciRoot(0x0)/Pci(0x1,0x0), then the end node.
  const Bytes Expected = {0x02, 0x01, 12,   0, 0xD0, 0x41, 0x03, 0x0A, 0,    0, 0,
                          0,    0x01, 0x01, 6, 0,    0x00, 0x01, 0x7F, 0xFF, 4, 0};
  // The 22 bytes are a 12-byte ACPI node, a 6-byte PCI node and the 4-byte end node. In the PCI
  // node the function comes before the device, hence 0x00, 0x01 for device 1, function 0.
  EXPECT_EQ(Bytes(Path, Path + Expected.size()), Expected);
  UINTN Segment, Bus, Device, Function;
  ASSERT_EQ(Second->GetLocation(Second, &Segment, &Bus, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Device, 2u);
  // The second card's BARs follow the first's on the bus.
  uint32_t Bar0 = 0;
  ASSERT_EQ(Second->Pci.Read(Second, EfiPciIoWidthUint32, 0x10, 1, &Bar0), EFI_SUCCESS);
  // The first card has 4 KiB at 0x80000000 for BAR 0 and 64 KiB for BAR 3, which its alignment
  // moves up to 0x80010000. The next free address is therefore 0x80020000.
  EXPECT_EQ(Bar0, 0x80020000u);
  EXPECT_EQ(hostfw::FindPciFunction(First)->Location(), "0000:00:01.0");
}

class RamDiskTest : public CardTest {
 protected:
  // The disk has 8 blocks of 512 bytes, so the valid block addresses are 0 to 7.
  RamDiskTest() { Io = Add(pcitest::ConfigBytes(pcitest::DefaultCard()), hostfw::MakeRamDiskModel(8)); }
  // Returns 0 if the read fails, after recording the failure. Each call also adds a line to Trace,
  // which matters to checks that count back from its end.
  uint32_t Register32(uint64_t Offset) {
    uint32_t Value = 0;
    EXPECT_EQ(Io->Mem.Read(Io, EfiPciIoWidthUint32, 0, Offset, 1, &Value), EFI_SUCCESS);
    return Value;
  }
  // With the default width only the low 32 bits of Value are written, as these come first in
  // memory on a little-endian host.
  void Set(uint64_t Offset, uint64_t Value, EFI_PCI_IO_PROTOCOL_WIDTH Width = EfiPciIoWidthUint32) {
    EXPECT_EQ(Io->Mem.Write(Io, Width, 0, Offset, 1, &Value), EFI_SUCCESS);
  }
  // Programs a command of Blocks blocks at Lba to or from Address.
  void Command(uint32_t Code, uint64_t Lba, uint32_t Blocks, uint64_t Address) {
    // The command code goes last: by the time the card sees it, block address, memory address and
    // count must already be in their registers.
    Set(0x10, Lba, EfiPciIoWidthUint64);
    Set(0x18, Address, EfiPciIoWidthUint64);
    Set(0x20, Blocks);
    Set(0x24, Code);
  }
  EFI_PCI_IO_PROTOCOL *Io = nullptr;
};

// The status register at 0x28 has busy in bit 0 and error in bit 1. The register at 0x2C tells the
// errors apart: 1 for blocks outside the disk, 2 for a refused DMA, 3 for an unknown command.
TEST_F(RamDiskTest, MovesBlocksByDmaAndIsBusyForAWhile) {
  EXPECT_EQ(Register32(0x00), 0x4B534452u);
  EXPECT_EQ(Register32(0x04), 512u);
  EXPECT_EQ(Register32(0x08), 8u);
  // The write itself reports success, which Set checks; the register just keeps its value.
  Set(0x00, 0);  // read-only
  EXPECT_EQ(Register32(0x00), 0x4B534452u);

  // The card can reach memory only while bus mastering is on, so this comes before the first
  // command.
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  Bytes Out(1024), In(1024);
  for (size_t Index = 0; Index < Out.size(); Index++) Out[Index] = static_cast<uint8_t>(Index * 3);
  UINTN Size = Out.size();
  EFI_PHYSICAL_ADDRESS Address = 0;
  VOID *Mapping = nullptr;
  // The direction is seen from the card: it reads host memory here, so command 2 stores Out on the
  // disk.
  ASSERT_EQ(Io->Map(Io, EfiPciIoOperationBusMasterRead, Out.data(), &Size, &Address, &Mapping), EFI_SUCCESS);
  // Blocks 6 and 7 are the last two of the disk, and their 1024 bytes fill the mapping exactly.
  Command(2, 6, 2, Address);
  EXPECT_EQ(Register32(0x28), 1u);  // busy
  uint64_t Status = 0;
  // Waits for bit 0 to clear, for at most 1000 units of 100 ns on the virtual clock. Status
  // receives the whole register, so 0 also means that no error was raised.
  EXPECT_EQ(Io->PollMem(Io, EfiPciIoWidthUint32, 0, 0x28, 1, 0, 1000, &Status), EFI_SUCCESS);
  EXPECT_EQ(Status, 0u);
  EXPECT_EQ(Io->Unmap(Io, Mapping), EFI_SUCCESS);

  ASSERT_EQ(Io->Map(Io, EfiPciIoOperationBusMasterWrite, In.data(), &Size, &Address, &Mapping), EFI_SUCCESS);
  Command(1, 6, 2, Address);
  // In is compared without a poll first: the model has moved the data by the time the command
  // write returns, although it goes on reporting busy.
  EXPECT_EQ(In, Out);
  // Blocks past the end, a buffer larger than the mapping, an unknown command.
  Command(1, 7, 2, Address);
  // Blocks 7 and 8 were asked for, and 8 is past the end. The value 2 is the error bit without
  // busy: a refused command does not keep the card busy.
  EXPECT_EQ(Register32(0x28), 2u);
  EXPECT_EQ(Register32(0x2C), 1u);
  // Three blocks are 1536 bytes, more than the 1024 mapped. The blocks exist on the disk, so it is
  // the DMA that fails.
  Command(1, 0, 3, Address);
  EXPECT_EQ(Register32(0x2C), 2u);
  // Read from the end, the trace holds the register read just made, the command's result and the
  // refused DMA. Another register access before these checks would shift all three.
  EXPECT_EQ(Trace.back(), "pci 0000:00:01.0 Mem.Read u32 bar0+0x2C x1 = 0x2");
  EXPECT_EQ(Trace[Trace.size() - 2], "pci 0000:00:01.0 ramdisk read LBA 0 x3 to 0x10001000: error 2");
  EXPECT_EQ(Trace[Trace.size() - 3], "pci 0000:00:01.0 DMA write 0x10001000 1536 bytes: refused, not mapped");
  Command(7, 0, 1, Address);
  EXPECT_EQ(Register32(0x2C), 3u);
  Command(1, 0, 1, Address);
  // A good command clears the error bit left by the one before. Only that bit is tested, because
  // the card may still be busy.
  EXPECT_EQ(Register32(0x28) & 2, 0u);
  // Without bus mastering the card cannot reach memory.
  ASSERT_EQ(Io->Attributes(Io, EfiPciIoAttributeOperationDisable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr),
            EFI_SUCCESS);
  Command(1, 0, 1, Address);
  // The same command worked a moment ago and the mapping is still there, so error 2 now comes from
  // bus mastering being off.
  EXPECT_EQ(Register32(0x2C), 2u);
  EXPECT_EQ(Io->Unmap(Io, Mapping), EFI_SUCCESS);
}

TEST_F(CardTest, StartsTheRomsImagesWithTheCardAsTheirDevice) {
  hostsupport::FileContents Smoke = hostsupport::ReadFile(SMOKE_IMAGE, hostsupport::kPeImageLimit, "a PE image");
  ASSERT_TRUE(Smoke) << Smoke.Error;
  ebcrom::BuildResult Rom = ebcrom::BuildRom({pcitest::kVendor, pcitest::kDevice, 0, 0}, {{"smoke.efi", Smoke.Bytes}});
  ASSERT_TRUE(Rom) << Rom.Error;
  // Taken before the padding is added; the checks on RomSize and on the end of the file path need
  // the length of the chain alone.
  size_t RomSize = Rom.Bytes.size();
  Rom.Bytes.resize(RomSize + 2048, 0xFF);  // padding a bus driver leaves out
  EFI_PCI_IO_PROTOCOL *Io = Add(pcitest::ConfigBytes(pcitest::DefaultCard()), nullptr, Rom.Bytes, "card.rom");
  // The next Add changes Handle, and the search for the loaded image below needs the handle of the
  // card with the ROM.
  EFI_HANDLE Card = Handle;
  // A second card without a ROM is only connected.
  Add(pcitest::ConfigBytes(pcitest::DefaultCard()));
  std::vector<std::string> Notes;
  std::vector<hostfw::PciRomImageRun> Runs = hostfw::StartPciOptionRoms(Fw, Notes);
  EXPECT_TRUE(Notes.empty());
  // One run for the first card's one image. The card without a ROM adds neither a run nor a note.
  ASSERT_EQ(Runs.size(), 1u);
  EXPECT_EQ(Runs[0].Name, "card.rom@0x0");
  EXPECT_TRUE(Runs[0].Error.empty()) << Runs[0].Error;
  // The protocol shows the chain without the 2048 bytes of padding, though the card was given
  // both.
  EXPECT_EQ(Io->RomSize, RomSize);
  ASSERT_NE(Io->RomImage, nullptr);
  EXPECT_EQ(std::memcmp(Io->RomImage, Rom.Bytes.data(), RomSize), 0);

  const EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;
  const EFI_LOADED_IMAGE_PROTOCOL *FromRom = nullptr;
  // Other images may be loaded as well, so the one from the ROM is found by its device handle. The
  // image has to stay loaded after its start to be found here.
  for (EFI_HANDLE Image : Fw.LocateHandles(&LoadedImageGuid)) {
    auto *Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Fw.HandleProtocol(Image, LoadedImageGuid));
    if (Loaded->DeviceHandle == Card) FromRom = Loaded;
  }
  ASSERT_NE(FromRom, nullptr);
  // Its file path: the range of the ROM that holds the PE image.
  MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH Range;
  // The node is copied out because a device path node need not be aligned in memory.
  std::memcpy(&Range, FromRom->FilePath, sizeof(Range));
  EXPECT_EQ(Range.Header.Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Range.Header.SubType, MEDIA_RELATIVE_OFFSET_RANGE_DP);
  EXPECT_EQ(uint64_t{Range.StartingOffset}, 0x40u);  // packed: copied out
  // The ending offset is inclusive: a range that runs to the end of a ROM of 0x1000 bytes would
  // end at 0xFFF.
  EXPECT_EQ(uint64_t{Range.EndingOffset}, RomSize - 1);
  EXPECT_EQ(hostfw::ConnectPciDevices(Fw), EFI_SUCCESS);
}

TEST_F(CardTest, ARomWithoutAnImageForTheCardIsNoted) {
  hostsupport::FileContents Smoke = hostsupport::ReadFile(SMOKE_IMAGE, hostsupport::kPeImageLimit, "a PE image");
  // The ROM is well formed but built for device 0x9999, so it parses and its image is then passed
  // over at selection.
  ebcrom::BuildResult Rom = ebcrom::BuildRom({0x1EBC, 0x9999, 0, 0}, {{"smoke.efi", Smoke.Bytes}});
  ASSERT_TRUE(Rom) << Rom.Error;
  Add(pcitest::ConfigBytes(pcitest::DefaultCard()), nullptr, Rom.Bytes, "other.rom");
  std::vector<std::string> Notes;
  EXPECT_TRUE(hostfw::StartPciOptionRoms(Fw, Notes).empty());
  // The order counts: first the reason for the image, then the outcome for the card. Both notes
  // begin with the ROM's name, while the card is named by its location.
  EXPECT_EQ(Notes, (std::vector<std::string>{
                       "other.rom: image 0 at 0x0 passed over: for 0x1EBC:0x9999, not this card's 0x1EBC:0x42",
                       "other.rom: no EFI image for 0000:00:01.0"}));
}

}  // namespace
