// The storage card example in efihost as scripts/demo.sh runs it: the EBC driver from
// the card's option ROM binds to the card and the native application writes and reads
// blocks through its Block I/O; and what efihost refuses of --pci-device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/CommandRun.h"
#include "tests/support/ScratchDir.h"

namespace {

// Runs efihost with an emulated storage card and checks its output. The function here builds the
// --pci-device argument for a good card of 16 blocks; the refusal cases write their own. One test
// follows the whole path from option ROM to Block I/O, one leaves out the EBC driver, and one
// feeds in cards that must be refused.
std::string Card(const std::string &Extra = "") {
  return std::string(" --pci-device ") + CONFIG_FILE + ",rom=" + ROM_FILE + ",model=ramdisk,blocks=16" + Extra;
}

TEST(PciRamDiskTest, TheDriverFromTheRomServesTheApplication) {
  std::string Command =
      std::string(EFIHOST) + " --timeout 10 --status --pci-trace --driver " + BYTEVM_IMAGE + Card() + " " + APP_IMAGE;
  // Standard error is collected apart because the device trace is looked for there, and its order
  // is checked without the application's output in between.
  CommandRun R = RunCommand(Command, {.CollectErr = true});
  EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
  for (const char *Line :
       {"pci-ramdisk: Start: 16 blocks of 512 bytes\n", "pci-ramdisk-app: 16 blocks of 512 bytes, media 1\n",
        "pci-ramdisk-app: read back what was written: 00 07 0E 15 1C 23 2A 31 ...\n",
        "ReadBlocks(past the last block): as expected (status 0x8000000000000002)\n",
        "pci-ramdisk-app: all checks passed\n", "status 0x0000000000000000\n"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << R.Out;
  }
  // The device accesses, in the order the driver makes them.
  const char *Accesses[] = {
      "efihost: option ROM image ",
      "pci 0000:00:01.0 Pci.Read u16 cfg+0x0 x2 = 0x1EBC 0xD15C\n",
      "pci 0000:00:01.0 Attributes Enable 0x600 = 0x600: EFI_SUCCESS\n",
      "pci 0000:00:01.0 Mem.Read u32 bar0+0x0 x1 = 0x4B534452\n",
      "pci 0000:00:01.0 Map BusMasterRead 1536 bytes = 0x10000000\n",
      "pci 0000:00:01.0 Mem.Write u32 bar0+0x24 x1 = 0x2\n",
      "pci 0000:00:01.0 DMA read 0x10000000 1536 bytes\n",
      "pci 0000:00:01.0 ramdisk write LBA 1 x3 from 0x10000000\n",
      "pci 0000:00:01.0 PollMem u32 bar0+0x28 mask 0x1 value 0x0 = 0x0 after 6000 ns: EFI_SUCCESS\n",
      "pci 0000:00:01.0 Unmap 0x10000000\n",
      "pci 0000:00:01.0 ramdisk read LBA 1 x3 to 0x10001000\n",
  };
  // Each search starts where the last line was found, so a line that occurs only earlier counts as
  // missing. After a miss At stays put and the remaining lines are still checked. The sizes agree
  // with each other: 3 blocks of 512 bytes are the 1536 bytes mapped and moved.
  size_t At = 0;
  for (const char *Line : Accesses) {
    size_t Found = R.Err.find(Line, At);
    EXPECT_NE(Found, std::string::npos) << Line << R.Err;
    if (Found != std::string::npos) At = Found;
  }
}

TEST(PciRamDiskTest, WithoutTheEbcProtocolTheRomImageIsNotStarted) {
  // No --driver here, so nothing provides the EBC protocol: the ROM's image is refused with
  // EFI_UNSUPPORTED and the application finds no Block I/O to use.
  std::string Command = std::string(EFIHOST) + " --timeout 10" + Card() + " " + APP_IMAGE + " 2>&1";
  CommandRun R = RunCommand(Command);
  EXPECT_EQ(R.ExitCode, 1) << R.Out;
  EXPECT_NE(R.Out.find("@0x0: EFI_UNSUPPORTED"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("pci-ramdisk-app: no Block I/O"), std::string::npos) << R.Out;
}

// Name labels a failure, Device is the text given after --pci-device, and Message is a part of the
// output that must appear.
struct Refusal {
  const char *Name;
  std::string Device;
  std::string Message;
};

TEST(PciRamDiskTest, RefusesCardsItCannotMakeBeforeAnyImageRuns) {
  std::string Short = ScratchDir() + "/short.bin";
  // The stream is a temporary, so the file is closed by the end of this statement, before efihost
  // reads it. The text has 9 characters, the "9 bytes" of the expected message.
  std::ofstream(Short) << "too short";
  const Refusal Cases[] = {
      {"a ROM that is a PE image", std::string(CONFIG_FILE) + ",rom=" + APP_IMAGE,
       "image 0 at 0x0: ROM header signature 0x5A4D, not 0xAA55"},
      {"a short configuration space", Short, "short.bin: 9 bytes: a configuration space has 256 bytes"},
      {"no such ROM", std::string(CONFIG_FILE) + ",rom=" + ScratchDir() + "/absent.rom", "absent.rom"},
      {"an unknown key", std::string(CONFIG_FILE) + ",slot=3", "--pci-device: unknown key 'slot'"},
      {"an unknown model", std::string(CONFIG_FILE) + ",model=nic", "unknown model 'nic'"},
      {"blocks without the model", std::string(CONFIG_FILE) + ",blocks=4", "blocks= belongs to model=ramdisk"},
      {"no blocks", std::string(CONFIG_FILE) + ",model=ramdisk,blocks=0", "blocks=0: a number from 1"},
      {"no file", ",rom=x", "--pci-device needs a configuration file first"},
  };
  for (const Refusal &Case : Cases) {
    std::string Command = std::string(EFIHOST) + " --timeout 10 --driver " + BYTEVM_IMAGE + " --pci-device " +
                          Case.Device + " " + APP_IMAGE + " 2>&1";
    CommandRun R = RunCommand(Command);
    // A refused card gives exit code 2, unlike the 1 of a run whose application failed.
    EXPECT_EQ(R.ExitCode, 2) << Case.Name << ": " << R.Out;
    EXPECT_NE(R.Out.find(Case.Message), std::string::npos) << Case.Name << ": " << R.Out;
    // The command does name a driver, so the absence of this word shows that the refusal came
    // before it was started.
    EXPECT_EQ(R.Out.find("driver "), std::string::npos) << Case.Name << ": an image ran: " << R.Out;
  }
}

}  // namespace
