// ebc-rom: the ROM and configuration space it builds, read back as efihost reads them,
// and what it refuses: images that are no driver for EBC or x64, bad arguments, an
// output that names an input.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "hostfw/OptionRom.h"
#include "tests/support/CommandRun.h"
#include "tests/support/ScratchDir.h"
#include "tools/ebc-rom/RomBuilder.h"
#include "tools/host-support/FileReader.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string &Path) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, "a file");
  EXPECT_TRUE(File) << File.Error;
  return File.Bytes;
}

std::string Tool(const std::string &Arguments) { return std::string(EBC_ROM) + " " + Arguments + " 2>&1"; }

TEST(EbcRomTest, BuildsARomOfTheDriversGivenThatTheFirmwareReads) {
  std::string Rom = ScratchDir() + "/two.rom";
  CommandRun Run = RunCommand(
      Tool("-o " + Rom + " --vendor 0x1EBC --device 0xD15C --class 0x018000 " + DRIVER_IMAGE + " " + DRIVER_IMAGE));
  ASSERT_EQ(Run.ExitCode, 0) << Run.Out;
  Bytes Image = ReadAll(DRIVER_IMAGE);
  Bytes Bytes = ReadAll(Rom);
  hostfw::OptionRomChain Chain = hostfw::ParseOptionRom(Bytes, Rom);
  ASSERT_TRUE(Chain) << Chain.Error;
  ASSERT_EQ(Chain.Images.size(), 2u);
  for (const hostfw::OptionRomImage &Entry : Chain.Images) {
    EXPECT_EQ(Entry.VendorId, 0x1EBC);
    EXPECT_EQ(Entry.DeviceId, 0xD15C);
    EXPECT_EQ(Entry.ClassCode, 0x018000u);
    EXPECT_EQ(Entry.Machine, 0x0EBC);
    EXPECT_EQ(Entry.Subsystem, 11);
    EXPECT_TRUE(std::equal(Image.begin(), Image.end(), Entry.Pe.begin()));
  }
  EXPECT_EQ(Chain.End, Bytes.size());
  EXPECT_EQ(Bytes.size() % 512, 0u);
}

TEST(EbcRomTest, WritesConfigurationSpacesWithTheProbeValuesOfTheirBars) {
  std::string Config = ScratchDir() + "/card.bin";
  CommandRun Run = RunCommand(Tool("--config-space -o " + Config +
                                   " --vendor 0x1EBC --device 2 --class 0x018000 --revision 3 --bar0 mem32:4096"
                                   " --bar1 mem64-pf:0x10000 --bar3 io:32 --express"));
  ASSERT_EQ(Run.ExitCode, 0) << Run.Out;
  Bytes C = ReadAll(Config);
  ASSERT_EQ(C.size(), 4096u);
  auto Dword = [&](size_t At) {
    return uint32_t(C[At]) | C[At + 1] << 8 | C[At + 2] << 16 | uint32_t(C[At + 3]) << 24;
  };
  EXPECT_EQ(Dword(0), 0x00021EBCu);
  EXPECT_EQ(Dword(8), 0x01800003u);
  EXPECT_EQ(Dword(0x10), 0xFFFFF000u);
  EXPECT_EQ(Dword(0x14), 0xFFFF000Cu);
  EXPECT_EQ(Dword(0x18), 0xFFFFFFFFu);
  EXPECT_EQ(Dword(0x1C), 0xFFFFFFE1u);
  EXPECT_EQ(Dword(0x20), 0u);
}

struct Refusal {
  const char *Name;
  std::string Arguments;
  int ExitCode;
  std::string Message;
};

TEST(EbcRomTest, RefusesWhatMakesNoRom) {
  std::string Out = ScratchDir() + "/refused.rom";
  std::string Ids = " --vendor 0x1EBC --device 1 ";
  const Refusal Cases[] = {
      {"an application", "-o " + Out + Ids + APP_IMAGE, 1,
       "an application (subsystem 10): an option ROM carries drivers"},
      {"not a PE image", "-o " + Out + Ids + CONFIG_FILE, 1, "e_magic is 0x1EBC, expected 0x5A4D"},
      {"no such file", "-o " + Out + Ids + ScratchDir() + "/absent.efi", 1, "absent.efi"},
      {"output is the input", "-o " + std::string(DRIVER_IMAGE) + Ids + DRIVER_IMAGE, 1, "name the same file"},
      {"no output", Ids + DRIVER_IMAGE, 2, "no output: give -o FILE"},
      {"no device", "-o " + Out + " --vendor 1 " + DRIVER_IMAGE, 2, "give both --vendor and --device"},
      {"absent vendor", "-o " + Out + " --vendor 0xFFFF --device 1 " + DRIVER_IMAGE, 2, "--vendor 0xFFFF"},
      {"vendor too large", "-o " + Out + " --vendor 0x10000 --device 1 " + DRIVER_IMAGE, 2,
       "--vendor expects a number from 0 to 65535, not '0x10000'"},
      {"no image", "-o " + Out + Ids, 2, "no driver image given"},
      {"a BAR in a ROM", "-o " + Out + Ids + "--bar0 io:16 " + DRIVER_IMAGE, 2, "--express and --barN belong to"},
      {"given twice", "-o " + Out + Ids + "--device 2 " + DRIVER_IMAGE, 2, "--device given twice"},
      {"image for a config", "--config-space -o " + Out + Ids + DRIVER_IMAGE, 2, "--config-space takes no input"},
      {"BAR size", "--config-space -o " + Out + Ids + "--bar0 mem32:3000", 2, "the size must be a power of two"},
      {"BAR kind", "--config-space -o " + Out + Ids + "--bar0 rom:4096", 2, "expects KIND:SIZE"},
      {"64-bit BAR 5", "--config-space -o " + Out + Ids + "--bar5 mem64:4096", 2, "BAR 5 has none"},
      {"BAR taken", "--config-space -o " + Out + Ids + "--bar0 mem64:4096 --bar1 io:16", 2, "BAR 1 is already taken"},
      {"unknown option", "-o " + Out + Ids + "--compress " + DRIVER_IMAGE, 2, "unknown option '--compress'"},
  };
  Bytes Driver = ReadAll(DRIVER_IMAGE);
  for (const Refusal &Case : Cases) {
    CommandRun Run = RunCommand(Tool(Case.Arguments));
    EXPECT_EQ(Run.ExitCode, Case.ExitCode) << Case.Name << ": " << Run.Out;
    EXPECT_NE(Run.Out.find(Case.Message), std::string::npos) << Case.Name << ": " << Run.Out;
    EXPECT_FALSE(std::ifstream(Out).good()) << Case.Name << ": an output was written";
  }
  EXPECT_EQ(ReadAll(DRIVER_IMAGE), Driver);  // the input named as the output is intact
}

TEST(EbcRomTest, RefusesImagesOfOtherMachines) {
  Bytes Image = ReadAll(DRIVER_IMAGE);
  size_t Pe = Image[0x3C] | Image[0x3D] << 8;
  Image[Pe + 4] = 0x64;  // 0xAA64
  Image[Pe + 5] = 0xAA;
  ebcrom::BuildResult Rom = ebcrom::BuildRom({1, 2, 0, 0}, {{"arm.efi", Image}});
  EXPECT_EQ(Rom.Error, "arm.efi: machine 0xAA64: an option ROM here carries EBC (0xEBC) or x64 (0x8664) code");
}

}  // namespace
