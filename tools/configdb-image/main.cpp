// configdb-image: builds the database images from a description and decodes images.
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/configdb-image/DescriptionParser.h"
#include "tools/configdb-image/ImageBuilder.h"
#include "tools/configdb-image/ImageDumper.h"
#include "tools/host-support/FileReader.h"

using namespace configdb_image;

namespace {

const char *const Usage =
    "usage: configdb-image build [options] DESCRIPTION\n"
    "       configdb-image dump [options] FILE...\n"
    "       configdb-image COMMAND --help\n";

const char *const BuildHelp =
    "usage: configdb-image build [options] DESCRIPTION\n"
    "\n"
    "Reads the TOML description of token spaces, tokens and SKUs (see README.md) and\n"
    "writes three files, then prints the token-number map.\n"
    "\n"
    "  -o, --output-dir DIR   where the files go (default: .)\n"
    "      --dxe FILE         DXE RAW section: image, then its SKU patch records (default DIR/dxe.bin)\n"
    "      --pei FILE         PEI image, data of the first PEI HOB (default DIR/pei.bin)\n"
    "      --pei-patches FILE PEI patch area, data of the second PEI HOB (default DIR/pei-patches.bin)\n"
    "      --map FILE         write the token map to FILE instead of standard output\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit status: 0 written, 1 bad description or I/O error, 2 bad usage.\n";

const char *const DumpHelp =
    "usage: configdb-image dump [options] FILE...\n"
    "\n"
    "Decodes each FILE (a DXE section, a PEI image or a PEI patch area, told apart by\n"
    "the builder's tag at offset 0x10) and lists every inconsistency with its offset.\n"
    "Give the PEI image before the DXE section and the patch area to check the DXE\n"
    "numbering and the PEI patch offsets against it.\n"
    "\n"
    "  --as dxe|pei|pei-patches  decode every FILE as this kind, whatever its tag\n"
    "  --pei-token-count N       number the DXE tokens after N PEI tokens\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 consistent, 1 an inconsistency or an unreadable file, 2 bad usage.\n";

bool WriteFile(const std::string &Path, const void *Data, size_t Size) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write((const char *)Data, (std::streamsize)Size);
  return (bool)Out;
}

int BadUsage(const std::string &Message, const char *Help) {
  std::cerr << "configdb-image: " << Message << "\n" << Help;
  return 2;
}

int Build(int Count, char **Arguments) {
  std::string OutputDir = ".", DxePath, PeiPath, PatchPath, MapPath, Input;
  for (int Index = 0; Index < Count; Index++) {
    std::string Argument = Arguments[Index];
    auto Value = [&](std::string &Into) {
      if (Index + 1 >= Count) return false;
      Into = Arguments[++Index];
      return true;
    };
    if (Argument == "-h" || Argument == "--help") {
      std::cout << BuildHelp;
      return 0;
    }
    bool Ok = true;
    if (Argument == "-o" || Argument == "--output-dir") Ok = Value(OutputDir);
    else if (Argument == "--dxe") Ok = Value(DxePath);
    else if (Argument == "--pei") Ok = Value(PeiPath);
    else if (Argument == "--pei-patches") Ok = Value(PatchPath);
    else if (Argument == "--map") Ok = Value(MapPath);
    else if (!Argument.empty() && Argument[0] == '-') return BadUsage("unknown option " + Argument, BuildHelp);
    else if (Input.empty()) Input = Argument;
    else return BadUsage("one DESCRIPTION only", BuildHelp);
    if (!Ok) return BadUsage(Argument + " needs a value", BuildHelp);
  }
  if (Input.empty()) return BadUsage("no DESCRIPTION given", BuildHelp);
  try {
    Description Parsed = ReadDescriptionFile(Input);
    BuiltImages Images = BuildImages(Parsed);
    const std::pair<std::string, const Bytes *> Files[] = {
        {DxePath.empty() ? OutputDir + "/dxe.bin" : DxePath, &Images.Dxe},
        {PeiPath.empty() ? OutputDir + "/pei.bin" : PeiPath, &Images.Pei},
        {PatchPath.empty() ? OutputDir + "/pei-patches.bin" : PatchPath, &Images.PeiPatches}};
    for (auto &[Path, Data] : Files) {
      if (!WriteFile(Path, Data->data(), Data->size())) {
        std::cerr << "configdb-image: " << Path << ": cannot be written\n";
        return 1;
      }
    }
    std::string Map = FormatTokenMap(Parsed, Images);
    if (MapPath.empty()) {
      std::cout << Map;
    } else if (!WriteFile(MapPath, Map.data(), Map.size())) {
      std::cerr << "configdb-image: " << MapPath << ": cannot be written\n";
      return 1;
    }
  } catch (const DescriptionError &Error) {
    std::cerr << "configdb-image: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}

int Dump(int Count, char **Arguments) {
  DumpContext Context;
  std::vector<std::string> Paths;
  for (int Index = 0; Index < Count; Index++) {
    std::string Argument = Arguments[Index];
    if (Argument == "-h" || Argument == "--help") {
      std::cout << DumpHelp;
      return 0;
    }
    if (Argument == "--as" || Argument == "--pei-token-count") {
      if (Index + 1 >= Count) return BadUsage(Argument + " needs a value", DumpHelp);
      std::string Value = Arguments[++Index];
      if (Argument == "--as") {
        if (Value == "dxe") Context.ForceKind = ContainerKind::DxeSection;
        else if (Value == "pei") Context.ForceKind = ContainerKind::PeiImage;
        else if (Value == "pei-patches") Context.ForceKind = ContainerKind::PeiPatches;
        else return BadUsage("--as takes dxe, pei or pei-patches", DumpHelp);
      } else {
        char *End = nullptr;
        unsigned long Number = strtoul(Value.c_str(), &End, 0);
        if (Value.empty() || *End != 0 || Number > 0xFFFF) return BadUsage("--pei-token-count takes 0..65535", DumpHelp);
        Context.PeiTokenCount = (uint32_t)Number;
      }
    } else if (!Argument.empty() && Argument[0] == '-') {
      return BadUsage("unknown option " + Argument, DumpHelp);
    } else {
      Paths.push_back(Argument);
    }
  }
  if (Paths.empty()) return BadUsage("no FILE given", DumpHelp);
  int Status = 0;
  for (const std::string &Path : Paths) {
    // The largest kind is the DXE RAW section.
    hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kRawSectionLimit, "a database image");
    if (!File) {
      std::cerr << "configdb-image: " << File.Error << "\n";
      Status = 1;
      continue;
    }
    DumpReport Report = DumpImage(File.Bytes, Path, Context);
    std::cout << Report.Text;
    if (!Report.Issues.empty()) Status = 1;
  }
  return Status;
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count < 2) {
    std::cerr << Usage;
    return 2;
  }
  std::string Command = Arguments[1];
  if (Command == "build") return Build(Count - 2, Arguments + 2);
  if (Command == "dump") return Dump(Count - 2, Arguments + 2);
  if (Command == "-h" || Command == "--help") {
    std::cout << Usage;
    return 0;
  }
  std::cerr << "configdb-image: unknown command " << Command << "\n" << Usage;
  return 2;
}
