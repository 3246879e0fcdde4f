// ebc-dis: prints a PE32+ EBC image, or raw EBC code, as assembler source.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/ebc-dis/Listing.h"
#include "tools/host-support/FileReader.h"

namespace {

const char kUsage[] =
    "usage: ebc-dis [--raw [--base ADDR]] [--bytes] FILE\n"
    "\n"
    "Prints FILE, a PE32+ EBC image, as EBC assembler source that ebc-as assembles back to\n"
    "the same code bytes: a summary of the headers and sections in comments, then every\n"
    "code section instruction by instruction and every data section as db lines.\n"
    "Jump, call and MOVREL targets and relocated addresses get labels L_<address>, the\n"
    "entry point an `entry` line; relocation sites are marked in comments. Bytes that are\n"
    "no instruction (or that no source line produces) print as db with a comment saying\n"
    "why, and the walk goes on after them. Each line ends with a comment holding its\n"
    "address (RVA in an image).\n"
    "\n"
    "  --raw        FILE is bare EBC code, not an image\n"
    "  --base ADDR  address of the first byte of raw code (default 0)\n"
    "  --bytes      show each line's bytes in hex after its address\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 printed, 1 the file cannot be read or is no EBC image, 2 bad usage.\n";

[[noreturn]] void UsageError(const std::string &Message) {
  std::fprintf(stderr, "ebc-dis: %s\nTry 'ebc-dis --help'.\n", Message.c_str());
  std::exit(2);
}

}  // namespace

int main(int Argc, char **Argv) {
  ebcdis::ListingOptions Options;
  std::string Path;
  bool BaseGiven = false;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Arg = Argv[Index];
    if (Arg == "-h" || Arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (Arg == "--raw") {
      Options.Raw = true;
    } else if (Arg == "--bytes") {
      Options.Bytes = true;
    } else if (Arg == "--base") {
      if (Index + 1 >= Argc) UsageError("--base needs an address");
      std::string Text = Argv[++Index];
      char *End = nullptr;
      Options.Base = std::strtoull(Text.c_str(), &End, 0);
      if (Text.empty() || *End != 0 || Text[0] == '-')
        UsageError("--base expects an address such as 0x1000, not '" + Text + "'");
      BaseGiven = true;
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      UsageError("unknown option '" + Arg + "'");
    } else if (!Path.empty()) {
      UsageError("one FILE only");
    } else {
      Path = Arg;
    }
  }
  if (Path.empty()) UsageError("no FILE given");
  if (BaseGiven && !Options.Raw) UsageError("--base applies to --raw code only");
  hostsupport::FileContents File =
      hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, Options.Raw ? "EBC code" : "a PE image");
  if (!File) {
    std::fprintf(stderr, "ebc-dis: %s\n", File.Error.c_str());
    return 1;
  }
  std::string Listing, Error;
  if (!ebcdis::DisassembleFile(File.Bytes, Path, Options, Listing, Error)) {
    std::fprintf(stderr, "ebc-dis: %s\n", Error.c_str());
    return 1;
  }
  std::fputs(Listing.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
