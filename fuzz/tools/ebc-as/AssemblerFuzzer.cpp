// Assembles arbitrary text, as an image or as raw code, in our syntax or (for sizes with
// bit 1 set) in the fasmg package's. Assembly must neither crash nor
// hang nor throw; a refusal names a file, line and column; an accepted source must write
// its image, raw bytes, listing and map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/ebc-as/EbcAssembler.h"

namespace {

void Check(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "assembler invariant broken: %s\n", What);
    abort();
  }
}

// The one include file there is; any other name cannot be read.
bool ReadInclude(const std::string &Path, std::string &Contents) {
  if (Path != "inc.s") return false;
  Contents = "struct PAIR\n  UINT32 A\n  VOID* B\nends\nIncluded: dq PAIR.B - PAIR.B\nInc equ 2\n";
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Source(reinterpret_cast<const char *>(Data), Size);
  // Half the inputs as images, half as raw code: both layouts, at the cost of one assembly.
  for (bool Raw : {Size % 2 == 1}) {
    ebcasm::Options Opts;
    Opts.Raw = Raw;
    Opts.ReadFile = ReadInclude;
    Opts.Dialect = (Size & 2) != 0 ? ebcasm::Syntax::Fasmg : ebcasm::Syntax::Ebc;
    ebcasm::Assembly A = ebcasm::Assemble(Source, "fuzz.s", Opts);
    if (!A.Ok()) {
      for (const ebcasm::Diagnostic &D : A.Diagnostics) {
        Check(!D.File.empty() && D.Line >= 1 && D.Column >= 1, "a diagnostic names file, line and column");
      }
      continue;
    }
    for (const ebcasm::Diagnostic &W : A.Warnings) {
      Check(W.Warning && W.Line >= 1 && W.Column >= 1, "a warning names line and column");
    }
    Check(A.Image.Code.size() + A.Image.Data.size() <= ebcasm::kMaxOutputBytes, "output stays within its bound");
    std::vector<uint8_t> Bytes = Raw ? ebcasm::RawBytes(A) : ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiApplication);
    Check(!Bytes.empty() || Raw, "an image is never empty");
    for (const ebcasm::Symbol &S : A.Symbols) Check(!S.Name.empty(), "every symbol has a name");
    Check(!ebcasm::FormatListing(A).empty() && !ebcasm::FormatMap(A, Bytes).empty(), "listing and map are written");
  }
  return 0;
}
