// configdb-image: builds the database images from a description and decodes images.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "tools/configdb-image/DescriptionParser.h"
#include "tools/configdb-image/ImageBuilder.h"
#include "tools/configdb-image/ImageDumper.h"
#include "tools/configdb-image/JsonOutput.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/FileReplacer.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/OutputPaths.h"

using namespace configdb_image;

namespace {

// Shown on standard error when the command is missing or unknown, and on standard output when help
// is asked for.
const char *const Usage =
    "usage: configdb-image build [options] DESCRIPTION\n"
    "       configdb-image dump [options] FILE...\n"
    "       configdb-image COMMAND --help\n";

// Printed by --help and again after each usage error of Build, so an option added to Build's loop
// belongs here too. The exit statuses at its end are the values Build returns.
const char *const BuildHelp =
    "usage: configdb-image build [options] DESCRIPTION\n"
    "\n"
    "Reads the TOML description of token spaces, tokens and SKUs (see README.md) and\n"
    "writes three files, then prints the token-number map.\n"
    "\n"
    "  -o, --output-dir DIR   where the files go, created when missing (default: .)\n"
    "      --dxe FILE         DXE RAW section: image, then its SKU patch records (default DIR/dxe.bin)\n"
    "      --pei FILE         PEI image, data of the first PEI HOB (default DIR/pei.bin)\n"
    "      --pei-patches FILE PEI patch area, data of the second PEI HOB (default DIR/pei-patches.bin)\n"
    "      --map FILE         write the token map to FILE instead of standard output\n"
    "      --map-format text|json  the token map's format (default: text; both in README.md)\n"
    "  -h, --help             this text\n"
    "\n"
    "The description, the three files and the map must be five different files. A layout\n"
    "that builds but may not do what it says (tokens sharing bytes of one HII variable,\n"
    "one variable with different attributes or lock flags, a DXE Ex pair that the PEI\n"
    "image holds too) is reported on a 'configdb-image: warning:' line.\n"
    "\n"
    "Exit status: 0 written (warnings included), 1 bad description or I/O error, 2 bad\n"
    "usage or clashing paths.\n";

// The counterpart for Dump. The 0..65535 range of --pei-token-count is enforced there, not stated
// here.
const char *const DumpHelp =
    "usage: configdb-image dump [options] FILE...\n"
    "\n"
    "Decodes each FILE (a DXE section, a PEI image or a PEI patch area, told apart by\n"
    "the builder's tag at offset 0x10) and lists every inconsistency with its offset.\n"
    "Give the PEI image before the DXE section and the patch area to check the DXE\n"
    "numbering and the PEI patch offsets against it. configdb's own start-up checks\n"
    "judge each file as the driver would ('configdb: accepts' or 'configdb: refuses\n"
    "(CHECK: what it found)'); a refusal is an issue too.\n"
    "\n"
    "  --as dxe|pei|pei-patches  decode every FILE as this kind, whatever its tag\n"
    "  --pei-token-count N       number the DXE tokens after N PEI tokens\n"
    "  --json                    one JSON document instead of text (format in README.md)\n"
    "  --issues-only             only each file's line and its issues\n"
    "  -h, --help                this text\n"
    "\n"
    "Exit status: 0 consistent, 1 an inconsistency or an unreadable file, 2 bad usage.\n";

// Each output replaces its file in one step: a failed build leaves the old file whole.
bool WriteFile(const std::string &Path, const void *Data, size_t Size, std::string &Error) {
  // The error text doubles as the result: empty means success. Error is assigned on success too,
  // which clears an earlier message. The explicit Size lets the data hold zero bytes.
  Error = hostsupport::ReplaceFile(Path, std::string_view((const char *)Data, Size));
  return Error.empty();
}

// Every pair of Roles that names one file (under two names too: a link, "./x",
// "dir/../x"), as an error message; "" when all differ.
std::string PathClash(const std::vector<std::pair<std::string, std::string>> &Roles) {
  // Compares each role with those before it and returns at the first clash. The order of Roles
  // shapes the message: with the description first, "./a.toml" given as the DXE output of "a.toml"
  // yields "./a.toml: the DXE section would overwrite the description a.toml". The earlier path is
  // added only when it is spelled differently.
  for (size_t Later = 1; Later < Roles.size(); Later++) {
    for (size_t Earlier = 0; Earlier < Later; Earlier++) {
      if (hostsupport::NameSameFile(Roles[Later].second, Roles[Earlier].second)) {
        return Roles[Later].second + ": the " + Roles[Later].first + " would overwrite the " + Roles[Earlier].first +
               (Roles[Earlier].second == Roles[Later].second ? "" : " " + Roles[Earlier].second);
      }
    }
  }
  return "";
}

// Returns the exit status so that a caller can report and leave in one statement. Standard error
// is used because standard output may be carrying a token map or a JSON document.
int BadUsage(const std::string &Message, const char *Help) {
  std::cerr << "configdb-image: " << Message << "\n" << Help;
  return 2;
}

// Works in stages: read the whole command line, settle the paths, refuse clashes, build in memory,
// then write. A bad description therefore ends the run before any output is touched.
int Build(int Count, char **Arguments) {
  std::string OutputDir = ".", DxePath, PeiPath, PatchPath, MapPath, Input;
  bool MapJson = false;
  for (int Index = 0; Index < Count; Index++) {
    std::string Argument = Arguments[Index];
    // Takes the argument after the option by advancing Index, so the loop does not see it again.
    // It is taken whatever it looks like: "-o --dxe" makes "--dxe" the directory. At the end of
    // the line it returns false and leaves Into alone.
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
    if (Argument == "-o" || Argument == "--output-dir")
      Ok = Value(OutputDir);
    else if (Argument == "--dxe")
      Ok = Value(DxePath);
    else if (Argument == "--pei")
      Ok = Value(PeiPath);
    else if (Argument == "--pei-patches")
      Ok = Value(PatchPath);
    else if (Argument == "--map")
      Ok = Value(MapPath);
    else if (Argument == "--map-format") {
      std::string Format;
      Ok = Value(Format);
      // Ok is tested first so that a missing value reaches the common "needs a value" message
      // below instead of this one.
      if (Ok && Format != "text" && Format != "json") return BadUsage("--map-format takes text or json", BuildHelp);
      MapJson = Format == "json";
    } else if (!Argument.empty() && Argument[0] == '-')
      return BadUsage("unknown option " + Argument, BuildHelp);
    else if (Input.empty())
      Input = Argument;
    else
      return BadUsage("one DESCRIPTION only", BuildHelp);
    // One check serves every option that takes a value; Argument still holds the option's own
    // name.
    if (!Ok) return BadUsage(Argument + " needs a value", BuildHelp);
  }
  if (Input.empty()) return BadUsage("no DESCRIPTION given", BuildHelp);
  // Defaults are worked out after the loop so that -o counts wherever it stands. A path given by
  // its own option is not joined to the directory: "--pei p.bin -o out" gives out/dxe.bin, p.bin
  // and out/pei-patches.bin.
  const std::pair<std::string, std::string> Outputs[] = {
      {"DXE section", DxePath.empty() ? OutputDir + "/dxe.bin" : DxePath},
      {"PEI image", PeiPath.empty() ? OutputDir + "/pei.bin" : PeiPath},
      {"PEI patch area", PatchPath.empty() ? OutputDir + "/pei-patches.bin" : PatchPath}};
  std::vector<std::pair<std::string, std::string>> Roles = {{"description", Input}};
  // The description goes in first, so a clash with it is reported as an output overwriting it.
  Roles.insert(Roles.end(), std::begin(Outputs), std::end(Outputs));
  // A map bound for standard output names no file and cannot clash.
  if (!MapPath.empty()) Roles.push_back({"token map", MapPath});
  // Refused before anything is read or written, so that a slip of the command line
  // cannot replace the description or one output by another.
  if (std::string Clash = PathClash(Roles); !Clash.empty()) {
    std::cerr << "configdb-image: " << Clash << "\n";
    return 2;
  }
  std::string Error;
  try {
    Description Parsed = ReadDescriptionFile(Input);
    BuiltImages Images = BuildImages(Parsed);
    // Warnings come out before any file is written and leave the exit status alone.
    for (const std::string &Warning : Images.Warnings) std::cerr << "configdb-image: warning: " << Warning << "\n";
    std::error_code Failure;
    // create_directories also returns false when the directory is already there, so the error code
    // has to decide.
    if (!std::filesystem::create_directories(OutputDir, Failure) && Failure) {
      std::cerr << "configdb-image: " << OutputDir << ": cannot be created: " << Failure.message() << "\n";
      return 1;
    }
    // Must stay in the order of Outputs: the loop pairs bytes and path by index.
    const Bytes *Data[] = {&Images.Dxe, &Images.Pei, &Images.PeiPatches};
    for (size_t Index = 0; Index < 3; Index++) {
      if (!WriteFile(Outputs[Index].second, Data[Index]->data(), Data[Index]->size(), Error)) {
        std::cerr << "configdb-image: " << Error << "\n";
        return 1;
      }
    }
    // Formatted after the three files are in place, so a map on standard output means that they
    // were written.
    std::string Map = MapJson ? FormatTokenMapJson(Parsed, Images) : FormatTokenMap(Parsed, Images);
    if (MapPath.empty()) {
      std::cout << Map;
    } else if (!WriteFile(MapPath, Map.data(), Map.size(), Error)) {
      std::cerr << "configdb-image: " << Error << "\n";
      return 1;
    }
  } catch (const DescriptionError &Failure) {
    std::cerr << "configdb-image: " << Failure.what() << "\n";
    return 1;
  }
  return 0;
}

// Reads the whole command line before any file, so an option also applies to files named ahead of
// it.
int Dump(int Count, char **Arguments) {
  DumpContext Context;
  std::vector<std::string> Paths;
  bool Json = false, IssuesOnly = false;
  for (int Index = 0; Index < Count; Index++) {
    std::string Argument = Arguments[Index];
    if (Argument == "-h" || Argument == "--help") {
      std::cout << DumpHelp;
      return 0;
    }
    if (Argument == "--json") {
      Json = true;
    } else if (Argument == "--issues-only") {
      IssuesOnly = true;
    } else if (Argument == "--as" || Argument == "--pei-token-count") {
      if (Index + 1 >= Count) return BadUsage(Argument + " needs a value", DumpHelp);
      std::string Value = Arguments[++Index];
      if (Argument == "--as") {
        if (Value == "dxe")
          Context.ForceKind = ContainerKind::DxeSection;
        else if (Value == "pei")
          Context.ForceKind = ContainerKind::PeiImage;
        else if (Value == "pei-patches")
          Context.ForceKind = ContainerKind::PeiPatches;
        else
          return BadUsage("--as takes dxe, pei or pei-patches", DumpHelp);
      } else {
        // The upper bound keeps the count within 16 bits, which makes the narrowing cast below
        // lossless.
        std::optional<uint64_t> Number = hostsupport::ParseUnsignedArgument(Value, 0xFFFF);
        if (!Number) return BadUsage("--pei-token-count takes 0..65535", DumpHelp);
        Context.PeiTokenCount = static_cast<uint32_t>(*Number);
      }
    } else if (!Argument.empty() && Argument[0] == '-') {
      return BadUsage("unknown option " + Argument, DumpHelp);
    } else {
      Paths.push_back(Argument);
    }
  }
  if (Paths.empty()) return BadUsage("no FILE given", DumpHelp);
  // Only ever raised to 1, so one bad file decides the exit status even if later ones are
  // consistent.
  int Status = 0;
  std::vector<DumpReport> Reports;
  // One Context serves all files in command-line order, which is how a PEI image can inform the
  // DXE section and patch area after it. Sorting the paths or giving each file its own Context
  // would break that.
  for (const std::string &Path : Paths) {
    // The largest kind is the DXE RAW section.
    hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kRawSectionLimit, "a database image");
    if (!File) {
      std::cerr << "configdb-image: " << File.Error << "\n";
      Status = 1;
      // An unreadable file still gets a report, so the JSON document shows it in its place among
      // the others, and the remaining files are decoded.
      DumpReport Unread;
      Unread.Name = Path;
      Unread.ReadError = File.Error;
      Reports.push_back(Unread);
      continue;
    }
    DumpReport Report = DumpImage(File.Bytes, Path, Context);
    if (!Report.Issues.empty()) Status = 1;
    // Text is printed file by file; JSON waits until the loop is over because it has to be one
    // document.
    if (!Json) std::cout << (IssuesOnly ? FormatIssues(Report) : Report.Text);
    Reports.push_back(std::move(Report));
  }
  if (Json) std::cout << FormatDumpJson(Reports, IssuesOnly);
  return Status;
}

}  // namespace

// Each command receives the arguments after its own name: for "configdb-image build x.toml" Count
// is 3 and Build sees one argument. A bare "build" passes 0 and is answered with "no DESCRIPTION
// given".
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
