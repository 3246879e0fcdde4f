// efihost's PCI functions (EfiHostPci.h).
#include "hostfw/EfiHostPci.h"

#include <cstdio>

#include "hostfw/OptionRom.h"
#include "hostfw/PciDevice.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"

namespace efihost {
namespace {

// Turns the text of PCI device options into running functions in four steps taken in order: the
// text is split and checked, the named files are read into memory, the functions are added to the
// firmware from those bytes, and the ROM images are started and the functions connected. The first
// three steps stop at the first error and return its message, with an empty string for success.
// The last carries on past failures and returns the first failing status.
constexpr size_t kConfigLimit = 4096;
// The largest expansion ROM BAR decodes 16 MiB.
constexpr size_t kRomLimit = size_t{16} << 20;
// A RAM disk of up to 64 MiB.
constexpr uint64_t kBlocksLimit = 131072;

}  // namespace

std::string ParsePciDeviceOption(const std::string &Value, PciDeviceOption &Into) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  // The text "dev.cfg,model=ramdisk" gives two parts. For the last part Comma is npos, and substr
  // cuts the oversized count at the end of the string. A trailing comma leaves an empty part,
  // which the loop below refuses.
  for (;;) {
    size_t Comma = Value.find(',', Start);
    Parts.push_back(Value.substr(Start, Comma - Start));
    if (Comma == std::string::npos) break;
    Start = Comma + 1;
  }
  if (Parts[0].empty()) return "--pci-device needs a configuration file first";
  Into.Config = Parts[0];
  bool BlocksGiven = false;
  for (size_t Index = 1; Index < Parts.size(); Index++) {
    const std::string &Part = Parts[Index];
    size_t Equals = Part.find('=');
    // Only the first '=' separates, so "rom=a=b.bin" gives the key "rom" and the text "a=b.bin".
    std::string Key = Part.substr(0, Equals), Text = Equals == std::string::npos ? "" : Part.substr(Equals + 1);
    if (Equals == std::string::npos || Text.empty())
      return "--pci-device: '" + hostsupport::Printable(Part) + "' is not KEY=VALUE";
    if (Key == "rom") {
      Into.Rom = Text;
    } else if (Key == "model") {
      if (Text != "ramdisk") return "--pci-device: unknown model '" + hostsupport::Printable(Text) + "' (ramdisk)";
      Into.Model = Text;
    } else if (Key == "blocks") {
      std::optional<uint64_t> Blocks = hostsupport::ParseUnsignedArgument(Text, kBlocksLimit);
      if (!Blocks || *Blocks == 0)
        return "--pci-device: blocks=" + hostsupport::Printable(Text) + ": a number from 1 to " +
               std::to_string(kBlocksLimit);
      // Into is filled as parts are accepted: a repeated key takes its last value, and after an
      // error the earlier parts stay stored.
      Into.Blocks = *Blocks;
      BlocksGiven = true;
    } else {
      return "--pci-device: unknown key '" + hostsupport::Printable(Key) + "' (rom, model, blocks)";
    }
  }
  // Checked after the loop so that blocks= may come before model=. The flag is needed because
  // Blocks has a default and cannot show whether it was given.
  if (BlocksGiven && Into.Model.empty()) return "--pci-device: blocks= belongs to model=ramdisk";
  return "";
}

std::string ReadPciInputs(const std::vector<PciDeviceOption> &Options, std::vector<PciInputs> &Into) {
  for (const PciDeviceOption &Option : Options) {
    PciInputs Inputs{Option, {}, {}};
    hostsupport::FileContents Config = hostsupport::ReadFile(Option.Config, kConfigLimit, "a configuration space");
    if (!Config) return Config.Error;
    Inputs.Config = std::move(Config.Bytes);
    if (!Option.Rom.empty()) {
      hostsupport::FileContents Rom = hostsupport::ReadFile(Option.Rom, kRomLimit, "an option ROM");
      if (!Rom) return Rom.Error;
      // The parsed chain serves only as a check here; the raw bytes are what is kept.
      if (hostfw::OptionRomChain Chain = hostfw::ParseOptionRom(Rom.Bytes, Option.Rom); !Chain) return Chain.Error;
      Inputs.Rom = std::move(Rom.Bytes);
    }
    Into.push_back(std::move(Inputs));
  }
  return "";
}

std::string AddPciDevices(hostfw::Firmware &Fw, std::vector<PciInputs> &Inputs) {
  for (PciInputs &Input : Inputs) {
    hostfw::PciDeviceSetup Setup;
    Setup.Name = Input.Option.Config;
    // The bytes are moved out of Inputs, so the same vector cannot be used to add the functions
    // again.
    Setup.Config = std::move(Input.Config);
    Setup.RomName = Input.Option.Rom;
    Setup.Rom = std::move(Input.Rom);
    if (Input.Option.Model == "ramdisk") Setup.Model = hostfw::MakeRamDiskModel(Input.Option.Blocks);
    std::string Error;
    if (hostfw::AddPciDevice(Fw, std::move(Setup), Error) == nullptr) return Error;
  }
  return "";
}

EFI_STATUS StartPciDevices(hostfw::Firmware &Fw) {
  std::vector<std::string> Notes;
  EFI_STATUS First = EFI_SUCCESS;
  std::vector<hostfw::PciRomImageRun> Runs = hostfw::StartPciOptionRoms(Fw, Notes);
  for (const std::string &Note : Notes) std::fprintf(stderr, "efihost: %s\n", Note.c_str());
  for (const hostfw::PciRomImageRun &Run : Runs) {
    if (!Run.Error.empty()) std::fprintf(stderr, "efihost: %s\n", Run.Error.c_str());
    std::fprintf(stderr, "efihost: option ROM image %s: %s\n", Run.Name.c_str(),
                 hostfw::StatusName(Run.Status).c_str());
    // Later images are still reported after a failure, but only the first failing status is kept.
    if (EFI_ERROR(Run.Status) && First == EFI_SUCCESS) First = Run.Status;
  }
  // Connecting goes ahead even when an image failed; its own error is returned only if no image
  // failed before it.
  EFI_STATUS Status = hostfw::ConnectPciDevices(Fw);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "efihost: connecting the PCI functions: %s\n", hostfw::StatusName(Status).c_str());
    if (First == EFI_SUCCESS) First = Status;
  }
  return First;
}

}  // namespace efihost
