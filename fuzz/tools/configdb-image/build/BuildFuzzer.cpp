// configdb-image build on arbitrary description text. A description is either refused
// with a DescriptionError or built; what is built must dump back without an issue (the
// dumper is the builder's second opinion) and fit the HOBs that carry the PEI files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/configdb-image/DescriptionParser.h"
#include "tools/configdb-image/ImageBuilder.h"
#include "tools/configdb-image/ImageDumper.h"

using namespace configdb_image;

namespace {

void Fail(const std::string &What) {
  std::fprintf(stderr, "built images are inconsistent: %s\n", What.c_str());
  abort();
}

void DumpClean(const Bytes &File, const char *Name, DumpContext &Context) {
  DumpReport Report = DumpImage(File, Name, Context);
  if (!Report.Issues.empty()) {
    Fail(std::string(Name) + " at offset " + std::to_string(Report.Issues[0].Offset) + ": " + Report.Issues[0].Message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Text(reinterpret_cast<const char *>(Data), Size);
  Description Parsed;
  BuiltImages Images;
  try {
    Parsed = ParseDescription(Text, "input.toml");
    Images = BuildImages(Parsed);
  } catch (const DescriptionError &) {
    return 0;
  }
  FormatTokenMap(Parsed, Images);
  if (Images.Map.size() != Parsed.Tokens.size()) Fail("the token map does not list every token once");
  if (Images.Pei.size() > MaxHobDataSize || Images.PeiPatches.size() > MaxHobDataSize) {
    Fail("a PEI file exceeds what a HOB carries");
  }
  DumpContext Context;
  DumpClean(Images.Pei, "pei.bin", Context);
  DumpClean(Images.Dxe, "dxe.bin", Context);
  DumpClean(Images.PeiPatches, "pei-patches.bin", Context);
  return 0;
}
