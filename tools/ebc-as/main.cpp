// ebc-as: assembles an EBC source file into a PE32+ EBC image or raw code.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/ebc-as/EbcAssembler.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/FileReplacer.h"
#include "tools/host-support/OutputPaths.h"
#include "tools/host-support/Printable.h"

namespace {

// Usage() prints this text on stderr after the error message, while --help prints it alone on
// stdout with status 0. An option added to the loop in main() has to be added here as well.
const char kUsage[] =
    "usage: ebc-as [-o OUT] [--subsystem app|boot-driver|runtime-driver] [--raw]\n"
    "              [-l LISTING] [--map MAP] [-I DIR]... [--syntax=ebc|fasmg] [-Werror] FILE.s\n"
    "\n"
    "  -o OUT          output file (default: FILE with .efi, or .bin with --raw)\n"
    "                  OUT, LISTING and MAP may be - for standard output\n"
    "  --subsystem S   image subsystem: app (default), boot-driver, runtime-driver\n"
    "  --raw           write the bare code (then the data from the next 16-byte boundary)\n"
    "  -l LISTING      write a listing: address, bytes, source line, sizes chosen\n"
    "  --map MAP       write the labels, one 'XXXXXXXX NAME' line each, by address\n"
    "  -I DIR          search DIR for include files (after the including file's folder)\n"
    "  --syntax=S      source dialect: ebc (default) or fasmg (the fasmg macro package's)\n"
    "  -Werror         treat warnings as errors (exit 1, nothing written)\n"
    "  --help          show this text\n"
    "Syntax: tools/ebc-as/README.md. Exit status: 0 assembled, 1 source errors, 2 usage or I/O.\n";

// Returns the exit status for a bad command line, so that main() can report and leave in one
// statement.
int Usage(const std::string &Message) {
  std::fprintf(stderr, "ebc-as: %s\n%s", hostsupport::Printable(Message).c_str(), kUsage);
  return 2;
}

// Replaces Path in one step ("-" is standard output); false (with the reason on stderr)
// when it cannot.
bool WriteFile(const std::string &Path, std::string_view Contents) {
  // Both writers answer with an error text, and an empty one means success.
  std::string Error =
      Path == "-" ? hostsupport::WriteStandardOutput(Contents) : hostsupport::ReplaceFile(Path, Contents);
  if (Error.empty()) return true;
  std::fprintf(stderr, "ebc-as: %s\n", hostsupport::Printable(Error).c_str());
  return false;
}

}  // namespace

// Runs in a fixed order: options, source, assembly, diagnostics, output path check, output bytes,
// and only then the writes. Each failure up to the last check returns before an output file has
// been touched.
int main(int argc, char **argv) {
  std::string Input, Output, Listing, Map;
  uint16_t Subsystem = ebcimage::kSubsystemEfiApplication;
  ebcasm::Options Opts;
  bool WarningsAreErrors = false;
  for (int I = 1; I < argc; I++) {
    std::string Arg = argv[I];
    auto Next = [&](const char *What) -> const char * {
      if (I + 1 >= argc) return nullptr;
      (void)What;
      return argv[++I];
    };
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (Arg == "--raw") {
      Opts.Raw = true;
    } else if (Arg == "-Werror") {
      WarningsAreErrors = true;
    } else if (Arg.rfind("--syntax=", 0) == 0 || Arg == "--syntax") {
      // Both spellings are taken: "--syntax fasmg" uses the next argument, while "--syntax=fasmg"
      // skips the 9 characters of "--syntax=".
      const char *Value = Arg == "--syntax" ? Next(Arg.c_str()) : argv[I] + 9;
      if (Value == nullptr) return Usage(Arg + " needs a value");
      if (!ebcasm::ParseSyntax(Value, Opts.Dialect))
        return Usage(std::string("unknown syntax '") + Value + "' (ebc or fasmg)");
    } else if (Arg == "-o" || Arg == "-l" || Arg == "--map" || Arg == "--subsystem" || Arg == "-I") {
      const char *Value = Next(Arg.c_str());
      if (Value == nullptr) return Usage(Arg + " needs a value");
      if (Arg == "-o")
        Output = Value;
      else if (Arg == "-l")
        Listing = Value;
      else if (Arg == "--map")
        Map = Value;
      else if (Arg == "-I")
        Opts.IncludeDirs.push_back(Value);
      else if (std::strcmp(Value, "app") == 0)
        Subsystem = ebcimage::kSubsystemEfiApplication;
      else if (std::strcmp(Value, "boot-driver") == 0)
        Subsystem = ebcimage::kSubsystemEfiBootServiceDriver;
      else if (std::strcmp(Value, "runtime-driver") == 0)
        Subsystem = ebcimage::kSubsystemEfiRuntimeDriver;
      else
        return Usage(std::string("unknown subsystem '") + Value + "' (app, boot-driver or runtime-driver)");
    } else if (Arg.size() > 2 && Arg.compare(0, 2, "-I") == 0) {
      // The joined form, -Idir. A bare -I was handled by the branch above, so at least one
      // character follows here.
      Opts.IncludeDirs.push_back(Arg.substr(2));
    } else if (!Arg.empty() && Arg[0] == '-') {
      // A lone "-" lands here too: it names standard output as a value of -o, -l or --map, but not
      // a source file.
      return Usage("unknown option '" + Arg + "'");
    } else if (!Input.empty()) {
      return Usage("one source file expected, got '" + Input + "' and '" + Arg + "'");
    } else {
      Input = Arg;
    }
  }
  if (Input.empty()) return Usage("no source file");
  hostsupport::FileContents In = hostsupport::ReadFile(Input, ebcasm::kMaxSourceBytes, "an assembler source");
  if (!In) {
    std::fprintf(stderr, "ebc-as: %s\n", hostsupport::Printable(In.Error).c_str());
    return 2;
  }
  std::string Text(In.Bytes.begin(), In.Bytes.end());
  std::vector<uint8_t>().swap(In.Bytes);  // one copy of a large source is enough
  if (Output.empty()) {
    // The extension is replaced only when the last dot lies in the file name itself: "src/boot.s"
    // gives "src/boot.efi", while "src.d/boot" has its dot before the slash and gives
    // "src.d/boot.efi".
    size_t Dot = Input.rfind('.');
    size_t Slash = Input.rfind('/');
    std::string Stem =
        Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash) ? Input.substr(0, Dot) : Input;
    Output = Stem + (Opts.Raw ? ".bin" : ".efi");
  }

  ebcasm::Assembly A = ebcasm::Assemble(Text, Input, Opts);
  for (ebcasm::Diagnostic &W : A.Warnings) {
    // Under -Werror a warning is turned into an error and joins Diagnostics before the Ok() check;
    // otherwise it is printed at once and assembly goes on.
    if (WarningsAreErrors) {
      W.Warning = false;
      A.Diagnostics.insert(A.Diagnostics.begin(), W);
    } else {
      std::fprintf(stderr, "%s\n", W.Text().c_str());
    }
  }
  if (!A.Ok()) {
    // One unreadable file among the diagnostics makes this an I/O failure (2) instead of a source
    // error (1).
    bool Unreadable = false;
    for (const ebcasm::Diagnostic &D : A.Diagnostics) {
      std::fprintf(stderr, "%s\n", D.Text().c_str());
      Unreadable |= D.Unreadable;
    }
    return Unreadable ? 2 : 1;
  }
  // Every file read is known only now; nothing has been written yet.
  std::vector<hostsupport::NamedPath> Inputs;
  // Inputs is still empty for the first entry of A.Files, which is therefore called the source;
  // the later ones are includes.
  for (const std::string &File : A.Files) Inputs.push_back({File, Inputs.empty() ? "the source" : "an include"});
  // Has to come before the first write, since an output that names an input would destroy it.
  std::string Clash = hostsupport::CheckOutputPaths({{Output, "-o"}, {Listing, "-l"}, {Map, "--map"}}, Inputs);
  if (!Clash.empty()) {
    std::fprintf(stderr, "ebc-as: %s\n", Clash.c_str());
    return 2;
  }
  std::vector<uint8_t> Bytes;
  // Building the bytes can still throw after a clean assembly; that is reported under the output's
  // name with status 1.
  try {
    Bytes = Opts.Raw ? ebcasm::RawBytes(A) : ebcasm::ImageBytes(A, Subsystem);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "ebc-as: %s: %s\n", hostsupport::Printable(Output).c_str(), E.what());
    return 1;
  }
  // The main output goes first, then the listing, then the map. A failure stops the sequence, and
  // what was written before it stays.
  if (!WriteFile(Output, std::string_view(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()))) return 2;
  if (!Listing.empty() && !WriteFile(Listing, ebcasm::FormatListing(A))) return 2;
  if (!Map.empty() && !WriteFile(Map, ebcasm::FormatMap(A, Bytes))) return 2;
  return 0;
}
