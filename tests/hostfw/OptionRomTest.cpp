// The option ROM reader: a table of malformed ROMs, each refused naming the image and
// the field; chains with images that are not for this firmware or this card.
#include <gtest/gtest.h>

#include <cstring>

#include "hostfw/OptionRom.h"
#include "platform/PciOptionRom.h"
#include "tools/ebc-rom/RomBuilder.h"
#include "tests/hostfw/PciTestCard.h"
#include "tools/host-support/FileReader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pcitest::Put;

// Reads the file anew on each call. EXPECT is used because ASSERT cannot stand in a function that
// returns a value, so a failed read is reported and the caller goes on with the bytes there are.
Bytes SmokeImage() {
  hostsupport::FileContents File = hostsupport::ReadFile(SMOKE_IMAGE, hostsupport::kPeImageLimit, "a PE image");
  EXPECT_TRUE(File) << File.Error;
  return File.Bytes;
}

// A ROM with one EFI image per driver, for 0x1EBC:0x0042.
Bytes BuildRom(size_t Images) {
  ebcrom::RomSettings Settings{0x1EBC, 0x0042, 0x018000, 0};
  // The vector repeats one input, so the images of a chain carry the same PE image under the same
  // vendor, device and class.
  std::vector<ebcrom::RomImageInput> Inputs(Images, {"smoke.efi", SmokeImage()});
  ebcrom::BuildResult Rom = ebcrom::BuildRom(Settings, Inputs);
  EXPECT_TRUE(Rom) << Rom.Error;
  return Rom.Bytes;
}

// The malformed cases add field offsets to this: 0x0A is the structure's length, 0x10 the image
// length, 0x15 the last-image indicator.
constexpr size_t kPcir = 0x1C;  // where ebc-rom puts the PCI data structure

TEST(OptionRomTest, ReadsTheChainEbcRomBuilds) {
  Bytes Rom = BuildRom(2);
  hostfw::OptionRomChain Chain = hostfw::ParseOptionRom(Rom, "card.rom");
  ASSERT_TRUE(Chain) << Chain.Error;
  ASSERT_EQ(Chain.Images.size(), 2u);
  const hostfw::OptionRomImage &Second = Chain.Images[1];
  // The first image starts at 0, so its length is also where the second begins: images follow each
  // other without a gap.
  EXPECT_EQ(Second.Offset, Chain.Images[0].Length);
  EXPECT_EQ(Second.Length % 512, 0u);
  EXPECT_EQ(Chain.End, Rom.size());
  EXPECT_EQ(Second.VendorId, 0x1EBC);
  EXPECT_EQ(Second.DeviceId, 0x0042);
  EXPECT_EQ(Second.ClassCode, 0x018000u);
  EXPECT_EQ(Second.CodeType, 3);
  EXPECT_EQ(Second.Machine, 0x8664);
  EXPECT_EQ(Second.Subsystem, 11);
  Bytes Smoke = SmokeImage();
  // An image is padded to a multiple of 512 bytes, so Pe may be longer than the file that went in.
  // Only the file's own length is compared.
  ASSERT_GE(Second.Pe.size(), Smoke.size());
  EXPECT_EQ(std::memcmp(Second.Pe.data(), Smoke.data(), Smoke.size()), 0);
  // Padding after the last image is not part of the chain.
  Rom.resize(Rom.size() + 4096, 0xFF);
  // The last-image indicator ends the walk, so the 0xFF bytes are never taken for another header
  // and End stays where the second image stops.
  EXPECT_EQ(hostfw::ParseOptionRom(Rom, "card.rom").End, Chain.End);
}

// Each case damages one thing in a ROM that is otherwise good, so the message must come from that
// field's check. Sizes are stored in 512-byte units: 0x7FFF * 512 is the 0xFFFE00 in the messages.
// With the last-image indicator cleared, the parser goes on to image 1, for which no bytes are
// left, so that error names image 1 and not image 0.
TEST(OptionRomTest, RefusesMalformedRomsNamingTheField) {
  const pcitest::DamageCase Cases[] = {
      {"empty", [](Bytes &R) { R.clear(); }, "image 0 at 0x0: the ROM ends before an image with the last-image"},
      {"short header", [](Bytes &R) { R.resize(0x10); }, "image 0 at 0x0: ROM header: 16 bytes left"},
      {"signature", [](Bytes &R) { Put<uint16_t>(R, 0, 0x55AA); }, "ROM header signature 0x55AA, not 0xAA55"},
      {"PCIR offset past the ROM", [](Bytes &R) { Put<uint16_t>(R, 0x18, 0xFFF0); },
       "PCI data structure offset 0xFFF0 (at 0x18)"},
      {"PCIR offset unaligned", [](Bytes &R) { Put<uint16_t>(R, 0x18, 0x1E); },
       "PCI data structure offset 0x1E (at 0x18)"},
      {"PCIR signature", [](Bytes &R) { R[kPcir] = 'X'; }, "PCI data structure signature is not \"PCIR\""},
      {"PCIR length", [](Bytes &R) { Put<uint16_t>(R, kPcir + 0x0A, 0x10); }, "PCI data structure length 0x10"},
      {"image length 0", [](Bytes &R) { Put<uint16_t>(R, kPcir + 0x10, 0); }, "image length 0 (PCI data structure)"},
      {"image length past the ROM", [](Bytes &R) { Put<uint16_t>(R, kPcir + 0x10, 0x7FFF); },
       "image length 0xFFFE00 (PCI data structure) runs past the ROM's end"},
      {"no last image", [](Bytes &R) { R[kPcir + 0x15] = 0; }, "image 1 at 0x"},
      {"EFI signature", [](Bytes &R) { Put<uint32_t>(R, 4, 0x0EF0); }, "EFI signature 0xEF0 (at 0x4), not 0xEF1"},
      {"compressed", [](Bytes &R) { Put<uint16_t>(R, 0x0C, 1); },
       "compression type 0x1 (at 0xC): compressed images are not supported"},
      {"initialization size 0", [](Bytes &R) { Put<uint16_t>(R, 2, 0); }, "initialization size 0x0 (at 0x2)"},
      {"initialization size past the image", [](Bytes &R) { Put<uint16_t>(R, 2, 0x7FFF); },
       "initialization size 0xFFFE00 (at 0x2)"},
      {"EFI image offset inside the header", [](Bytes &R) { Put<uint16_t>(R, 0x16, 0x10); },
       "EFI image offset 0x10 (at 0x16)"},
      {"EFI image offset past the initialization size", [](Bytes &R) { Put<uint16_t>(R, 0x16, 0xFFFF); },
       "EFI image offset 0xFFFF (at 0x16)"},
  };
  for (const pcitest::DamageCase &Case : Cases) {
    // Damage edits the bytes in place, so each case needs a ROM of its own.
    Bytes Rom = BuildRom(1);
    Case.Damage(Rom);
    hostfw::OptionRomChain Chain = hostfw::ParseOptionRom(Rom, "card.rom");
    EXPECT_FALSE(Chain) << Case.Name;
    // rfind with position 0 is a starts-with check. The image number is left out of the prefix
    // because one case fails at image 1.
    EXPECT_EQ(Chain.Error.rfind("card.rom: image ", 0), 0u) << Case.Name << ": " << Chain.Error;
    EXPECT_NE(Chain.Error.find(Case.Message), std::string::npos) << Case.Name << ": " << Chain.Error;
  }
}

// A legacy image of 512 bytes: ROM header, PCI data structure, code type 0.
Bytes LegacyImage(uint16_t Vendor, uint16_t Device) {
  // Fields not set below stay 0. That includes the last-image indicator at 0x35, so the parser
  // goes on to whatever is appended after these 512 bytes.
  Bytes Image(512, 0);
  Put<uint16_t>(Image, 0, PCI_EXPANSION_ROM_HEADER_SIGNATURE);
  Image[2] = 1;  // its own size field, in 512-byte units
  // The pointer at 0x18 places the PCI data structure at 0x20, which fixes the offsets below:
  // vendor at +4, device at +6, structure length at +0x0A, image length at +0x10 and code type at
  // +0x14.
  Put<uint16_t>(Image, 0x18, 0x20);
  Put<uint32_t>(Image, 0x20, PCI_DATA_STRUCTURE_SIGNATURE);
  Put<uint16_t>(Image, 0x24, Vendor);
  Put<uint16_t>(Image, 0x26, Device);
  Put<uint16_t>(Image, 0x2A, 0x18);
  Put<uint16_t>(Image, 0x30, 1);
  Image[0x34] = PCI_CODE_TYPE_PCAT_IMAGE;
  return Image;
}

TEST(OptionRomTest, PassesOverImagesNotForThisFirmwareOrCard) {
  // The legacy image carries the card's own IDs, so its code type is the only thing that can rule
  // it out.
  Bytes Rom = LegacyImage(0x1EBC, 0x0042);
  Bytes Efi = BuildRom(1);
  Rom.insert(Rom.end(), Efi.begin(), Efi.end());
  hostfw::OptionRomChain Chain = hostfw::ParseOptionRom(Rom, "card.rom");
  ASSERT_TRUE(Chain) << Chain.Error;
  ASSERT_EQ(Chain.Images.size(), 2u);
  std::vector<std::string> Skipped;
  std::vector<const hostfw::OptionRomImage *> Chosen = hostfw::SelectEfiImages(Chain, 0x1EBC, 0x0042, Skipped);
  ASSERT_EQ(Chosen.size(), 1u);
  EXPECT_EQ(Chosen[0]->Offset, 0x200u);
  EXPECT_EQ(Skipped, (std::vector<std::string>{"image 0 at 0x0 passed over: code type 0, not EFI"}));

  // Emptied before each call, so that back() cannot return a note left by the call before.
  Skipped.clear();
  // The legacy image is noted first and the EFI image after it, so back() is the note on image 1.
  EXPECT_TRUE(hostfw::SelectEfiImages(Chain, 0x1EBC, 0x0043, Skipped).empty());
  EXPECT_EQ(Skipped.back(), "image 1 at 0x200 passed over: for 0x1EBC:0x42, not this card's 0x1EBC:0x43");

  // Another machine's code, or an application, is not started.
  Put<uint16_t>(Rom, 0x200 + 0x0A, 0xAA64);
  Skipped.clear();
  // The ROM is parsed again because Chain still holds the fields from before the edit. The
  // temporary chain lasts until the end of the statement, which is enough, as only the emptiness
  // of the result is asked for.
  EXPECT_TRUE(hostfw::SelectEfiImages(hostfw::ParseOptionRom(Rom, "card.rom"), 0x1EBC, 0x0042, Skipped).empty());
  EXPECT_EQ(Skipped.back(), "image 1 at 0x200 passed over: machine 0xAA64 code, which this firmware does not run");
  // The machine goes back to one the firmware runs, EFI byte code, so that selection gets as far
  // as the subsystem. With 0xAA64 still there, the note would name the machine again.
  Put<uint16_t>(Rom, 0x200 + 0x0A, 0x0EBC);
  // Subsystem 10 is an EFI application in the PE format; 11 is the boot service driver that the
  // smoke image is.
  Put<uint16_t>(Rom, 0x200 + 0x08, 10);
  Skipped.clear();
  EXPECT_TRUE(hostfw::SelectEfiImages(hostfw::ParseOptionRom(Rom, "card.rom"), 0x1EBC, 0x0042, Skipped).empty());
  EXPECT_EQ(Skipped.back(), "image 1 at 0x200 passed over: subsystem 10, not a boot or runtime driver");
}

}  // namespace
