// ebc-rom: builds a PCI expansion ROM from EFI driver images, or the configuration space
// file of an emulated card.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ebc-rom/RomBuilder.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/FileReplacer.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/OutputPaths.h"
#include "tools/host-support/Printable.h"

namespace {

const char kUsage[] =
    "usage: ebc-rom -o ROM --vendor ID --device ID [--class CODE] [--code-revision N] DRIVER.efi...\n"
    "       ebc-rom --config-space -o CONFIG --vendor ID --device ID [--class CODE] [--revision N]\n"
    "               [--subsystem-vendor ID] [--subsystem ID] [--express] [--barN KIND:SIZE]...\n"
    "\n"
    "The first form writes ROM, a PCI expansion ROM with one EFI image per DRIVER.efi, in\n"
    "the order given: each a ROM header (0xAA55, EFI signature 0xEF1, the driver's subsystem\n"
    "and machine type, compression type 0, the image at offset 0x40) and a PCI data\n"
    "structure at 0x1C (\"PCIR\", revision 3, the vendor and device IDs and class code\n"
    "given, code type 3), padded with zeros to a multiple of 512 bytes; the last image has\n"
    "the last-image bit. Each DRIVER.efi must be a PE32+ boot or runtime driver for EBC or\n"
    "x64.\n"
    "\n"
    "The second form writes CONFIG, the configuration space of a type 0 function for\n"
    "efihost --pci-device: 256 bytes (4096 with --express) holding the IDs, the revision,\n"
    "the class code, the subsystem IDs, and each BAR as the sizing probe reads it back.\n"
    "KIND is io, mem32, mem64, mem32-pf or mem64-pf (prefetchable); SIZE a power of two,\n"
    "4 to 256 bytes of I/O, 16 bytes to 16 MiB of memory; a 64-bit BAR also takes BAR N+1.\n"
    "\n"
    "  -o FILE               the output, replaced in one step; never one of the inputs\n"
    "  --vendor ID           the vendor ID, 16 bits (not 0xFFFF)\n"
    "  --device ID           the device ID, 16 bits\n"
    "  --class CODE          the class code, 24 bits: base class, subclass, interface\n"
    "                        (0x018000: other mass storage controller); default 0\n"
    "  --code-revision N     the code revision of every image, 16 bits; default 0\n"
    "  --revision N          the revision ID, 8 bits; default 0\n"
    "  --subsystem-vendor ID, --subsystem ID\n"
    "                        the subsystem IDs, 16 bits each; default 0\n"
    "  --express             4096 bytes of configuration space\n"
    "  --bar0 .. --bar5 KIND:SIZE  a BAR (see above)\n"
    "  -h, --help            this text\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal. Exit status: 0 written, 1 an input refused or\n"
    "the output not written, 2 bad usage.\n";

[[noreturn]] void UsageError(const std::string &Message) {
  std::fprintf(stderr, "ebc-rom: %s\nTry 'ebc-rom --help'.\n", Message.c_str());
  std::exit(2);
}

[[noreturn]] void Fail(const std::string &Message) {
  std::fprintf(stderr, "ebc-rom: %s\n", Message.c_str());
  std::exit(1);
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Output;
  std::vector<std::string> Inputs;
  bool ConfigSpace = false;
  std::optional<uint64_t> Vendor, Device;
  ebcrom::ConfigSettings Config;
  ebcrom::RomSettings Rom;
  std::set<std::string> Given;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Arg = Argv[Index];
    auto Value = [&]() -> std::string {
      if (Index + 1 >= Argc) UsageError(Arg + " needs a value");
      if (!Given.insert(Arg).second) UsageError(Arg + " given twice");
      return Argv[++Index];
    };
    auto Number = [&](uint64_t Max) {
      std::string Text = Value();
      std::optional<uint64_t> Parsed = hostsupport::ParseUnsignedArgument(Text, Max);
      if (!Parsed)
        UsageError(Arg + " expects a number from 0 to " + std::to_string(Max) + ", not '" +
                   hostsupport::Printable(Text) + "'");
      return *Parsed;
    };
    if (Arg == "-h" || Arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (Arg == "-o") {
      Output = Value();
    } else if (Arg == "--config-space") {
      ConfigSpace = true;
    } else if (Arg == "--express") {
      Config.Express = true;
    } else if (Arg == "--vendor") {
      Vendor = Number(0xFFFF);
      if (*Vendor == 0xFFFF) UsageError("--vendor 0xFFFF is what an absent function reads as");
    } else if (Arg == "--device") {
      Device = Number(0xFFFF);
    } else if (Arg == "--class") {
      Rom.ClassCode = Config.ClassCode = static_cast<uint32_t>(Number(0xFFFFFF));
    } else if (Arg == "--code-revision") {
      Rom.CodeRevision = static_cast<uint16_t>(Number(0xFFFF));
    } else if (Arg == "--revision") {
      Config.RevisionId = static_cast<uint8_t>(Number(0xFF));
    } else if (Arg == "--subsystem-vendor") {
      Config.SubsystemVendorId = static_cast<uint16_t>(Number(0xFFFF));
    } else if (Arg == "--subsystem") {
      Config.SubsystemId = static_cast<uint16_t>(Number(0xFFFF));
    } else if (Arg.size() == 6 && Arg.starts_with("--bar") && Arg[5] >= '0' && Arg[5] <= '5') {
      ebcrom::BarSetting Bar;
      if (std::string Error = ebcrom::ParseBar(static_cast<unsigned>(Arg[5] - '0'), Value(), Bar); !Error.empty())
        UsageError(Error);
      Config.Bars.push_back(Bar);
    } else if (Arg.starts_with("-") && Arg.size() > 1) {
      UsageError("unknown option '" + hostsupport::Printable(Arg) + "'");
    } else {
      Inputs.push_back(Arg);
    }
  }
  if (Output.empty()) UsageError("no output: give -o FILE");
  if (!Vendor || !Device) UsageError("give both --vendor and --device");
  const std::vector<std::string> RomOnly = {"--code-revision"};
  const std::vector<std::string> ConfigOnly = {"--revision", "--subsystem-vendor", "--subsystem"};
  for (const std::string &Option : ConfigSpace ? RomOnly : ConfigOnly) {
    if (Given.count(Option) != 0)
      UsageError(Option + (ConfigSpace ? " belongs to a ROM" : " belongs to --config-space"));
  }
  if (!ConfigSpace && (Config.Express || !Config.Bars.empty()))
    UsageError("--express and --barN belong to --config-space");
  if (ConfigSpace && !Inputs.empty())
    UsageError("--config-space takes no input files, not '" + hostsupport::Printable(Inputs[0]) + "'");
  if (!ConfigSpace && Inputs.empty()) UsageError("no driver image given");

  std::vector<hostsupport::NamedPath> InputPaths;
  for (const std::string &Path : Inputs) InputPaths.push_back({Path, "a driver image"});
  if (std::string Error = hostsupport::CheckOutputPaths({{Output, "-o"}}, InputPaths); !Error.empty()) Fail(Error);

  ebcrom::BuildResult Result;
  if (ConfigSpace) {
    Config.VendorId = static_cast<uint16_t>(*Vendor);
    Config.DeviceId = static_cast<uint16_t>(*Device);
    Result = ebcrom::BuildConfigSpace(Config);
    if (!Result) UsageError(Result.Error);
  } else {
    Rom.VendorId = static_cast<uint16_t>(*Vendor);
    Rom.DeviceId = static_cast<uint16_t>(*Device);
    std::vector<ebcrom::RomImageInput> Images;
    for (const std::string &Path : Inputs) {
      hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, "a PE image");
      if (!File) Fail(File.Error);
      Images.push_back({Path, std::move(File.Bytes)});
    }
    Result = ebcrom::BuildRom(Rom, Images);
    if (!Result) Fail(Result.Error);
  }
  std::string_view Bytes(reinterpret_cast<const char *>(Result.Bytes.data()), Result.Bytes.size());
  if (std::string Error = hostsupport::ReplaceFile(Output, Bytes); !Error.empty()) Fail(Error);
  return 0;
}
