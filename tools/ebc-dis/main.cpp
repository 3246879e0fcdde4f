// ebc-dis: prints a PE32+ EBC image, or raw EBC code, as assembler source.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tools/ebc-dis/EbcDisassembler.h"
#include "tools/ebc-dis/Listing.h"
#include "tools/host-support/EbcSymbols.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/FileReplacer.h"
#include "tools/host-support/NumberArgument.h"
#include "tools/host-support/Printable.h"

namespace {

const char kUsage[] =
    "usage: ebc-dis [--raw [--base ADDR]] [--bytes] [--map MAP] FILE\n"
    "\n"
    "Prints FILE, a PE32+ EBC image, as EBC assembler source that ebc-as assembles back to\n"
    "the same code bytes: a summary of the headers and sections in comments, then every\n"
    "code section instruction by instruction and every data section as db lines; zero\n"
    "fill past a data section's raw bytes as a '.bss' section of rb lines.\n"
    "Jump, call and MOVREL targets and relocated addresses get labels L_<address>, the\n"
    "entry point an `entry` line; relocation sites are marked in comments. Bits the VM\n"
    "ignores are written after the operands ({ignored operands 0x08}), unusual index\n"
    "fields as (raw 0x2001). Bytes the VM does not run as an instruction print as db with\n"
    "a comment saying why, and the walk goes on after them. Each line ends with a comment\n"
    "holding its address (RVA in an image).\n"
    "\n"
    "  --raw        FILE is bare EBC code, not an image\n"
    "  --base ADDR  address of the first byte of raw code (default 0; decimal, 0x hex)\n"
    "  --bytes      show each line's bytes in hex after its address\n"
    "  --map MAP    name labels from MAP, the symbols map of ebc-as --map or ebc-cc -g:\n"
    "               a name that is a plain identifier replaces L_<address> and marks\n"
    "               its address with a label line; a map whose '# image' line names\n"
    "               other bytes than FILE is refused, one without the line is used\n"
    "               with a warning\n"
    "  -h, --help   this text\n"
    "\n"
    "An image the firmware loader refuses (a section beyond SizeOfImage or the file, a\n"
    "relocation outside the image) is refused naming the field; sections that overlap, and\n"
    "relocations of types other than DIR64, are listed under a '; warning:' line.\n"
    "\n"
    "Exit status: 0 printed, 1 the file or the map cannot be read, is no EBC image, the\n"
    "map is another image's, or the listing cannot be written, 2 bad usage (an --base past 64 bits, or one from which "
    "the code\n"
    "would end past the last address, among them).\n";

// Being noreturn, it lets a caller use a parsed value straight after the check that would have
// ended here.
[[noreturn]] void UsageError(const std::string &Message) {
  std::fprintf(stderr, "ebc-dis: %s\nTry 'ebc-dis --help'.\n", Message.c_str());
  std::exit(2);
}

}  // namespace

// Parses the arguments, reads FILE, loads names from the map if one is given, and hands all of it
// to DisassembleFile. The listing is held in memory until it is complete, so a file or map that is
// refused leaves standard output empty. Usage errors exit with 2, failures to read, parse or write
// with 1.
int main(int Argc, char **Argv) {
  ebcdis::ListingOptions Options;
  std::string Path, MapPath;
  bool BaseGiven = false;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Arg = Argv[Index];
    if (Arg == "-h" || Arg == "--help") {
      // Acts at once: arguments after it are not looked at, but a mistake before it is reported
      // first.
      std::fputs(kUsage, stdout);
      return 0;
    } else if (Arg == "--raw") {
      Options.Raw = true;
    } else if (Arg == "--bytes") {
      Options.Bytes = true;
    } else if (Arg == "--map") {
      // The next argument is taken as the name even if it starts with a dash, and a repeated --map
      // replaces the earlier one.
      if (Index + 1 >= Argc) UsageError("--map needs a file name");
      MapPath = Argv[++Index];
    } else if (Arg == "--base") {
      if (Index + 1 >= Argc) UsageError("--base needs an address");
      std::string Text = Argv[++Index];
      std::optional<uint64_t> Base = hostsupport::ParseUnsignedArgument(Text);
      if (!Base)
        UsageError("--base expects an address below 2^64 such as 0x1000, not '" + hostsupport::Printable(Text) + "'");
      Options.Base = *Base;
      // Needed because 0 is also the default: an explicit --base 0 without --raw must still be
      // refused.
      BaseGiven = true;
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      // A lone dash does not come here, as the test asks for more than one character; it is taken
      // as FILE.
      UsageError("unknown option '" + hostsupport::Printable(Arg) + "'");
    } else if (!Path.empty()) {
      UsageError("one FILE only");
    } else {
      Path = Arg;
    }
  }
  if (Path.empty()) UsageError("no FILE given");
  // Tested after the loop, so --base may come before --raw.
  if (BaseGiven && !Options.Raw) UsageError("--base applies to --raw code only");
  hostsupport::FileContents File =
      hostsupport::ReadFile(Path, hostsupport::kPeImageLimit, Options.Raw ? "EBC code" : "a PE image");
  if (!File) {
    std::fprintf(stderr, "ebc-dis: %s\n", hostsupport::Printable(File.Error).c_str());
    return 1;
  }
  // Every address of the code, and the one past its end, must be a 64-bit number.
  if (Options.Raw && File.Bytes.size() > UINT64_MAX - Options.Base) {
    // With base 0xFFFFFFFFFFFFFFF0 there is room for 15 bytes. A 16th would put the end address at
    // 2^64, which wraps to 0, and the walk over the region would stop before its first byte.
    UsageError("--base " + ebcdis::FormatHex(Options.Base) + ": the " + std::to_string(File.Bytes.size()) +
               " bytes of code would end past the last 64-bit address");
  }
  if (!MapPath.empty()) {
    hostsupport::FileContents MapFile = hostsupport::ReadFile(MapPath, hostsupport::kPeImageLimit, "a symbols map");
    hostsupport::EbcSymbolMap Map;
    // Reading, parsing and the identity check share MapError; if it is still empty after them, the
    // map is used.
    std::string MapError, Warning;
    if (MapFile) {
      // Only a view, so MapFile must stay alive while the text is parsed.
      std::string_view Text(reinterpret_cast<const char *>(MapFile.Bytes.data()), MapFile.Bytes.size());
      // The identity check runs only on a map that parsed, and its result replaces MapError.
      if (hostsupport::ParseEbcSymbols(Text, MapPath, Map, MapError))
        MapError = hostsupport::CheckMapIdentity(Map, MapPath, Path, File.Bytes, Warning);
    } else {
      MapError = MapFile.Error;
    }
    if (!MapError.empty()) {
      std::fprintf(stderr, "ebc-dis: %s\n", hostsupport::Printable(MapError).c_str());
      return 1;
    }
    // A warning alone does not stop the listing.
    if (!Warning.empty()) std::fprintf(stderr, "ebc-dis: warning: %s\n", hostsupport::Printable(Warning).c_str());
    // Base moves the map's addresses to where the code is listed: base 0x1000 and Rva 0x20 give
    // 0x1020. For an image Base is 0, since --base is refused without --raw. If two symbols share
    // an address, emplace keeps the first.
    for (const hostsupport::EbcSymbol &S : Map.Symbols) Options.Names.emplace(Options.Base + S.Rva, S.Name);
  }
  std::string Listing, Error;
  if (!ebcdis::DisassembleFile(File.Bytes, Path, Options, Listing, Error)) {
    std::fprintf(stderr, "ebc-dis: %s\n", hostsupport::Printable(Error).c_str());
    return 1;
  }
  // This Error is a new variable that hides the outer one; an empty string means the write
  // succeeded. A failed write exits with 1, so that a script does not take a cut-off listing for a
  // complete one.
  if (std::string Error = hostsupport::WriteStandardOutput(Listing); !Error.empty()) {
    std::fprintf(stderr, "ebc-dis: %s\n", Error.c_str());
    return 1;
  }
  return 0;
}
