// configdb-image dump on arbitrary bytes. The first byte chooses how the file is read:
//   bits 0-1  0: by the builder's tag, 1: as a DXE section, 2: as a PEI image, 3: as a
//             PEI patch area
//   bit 2     the next two bytes (little-endian) are the length of a PEI image that is
//             dumped first, so that its token count and extent check the second file
//   bit 3     the next two bytes give the PEI token count directly
// Every issue must say what is wrong.
//
// The zero-fill size of each dumped image (offset 0x24) is cut to 16 bits: the dump lists
// every value byte, and a few hundred pointer tokens of up to 64 KiB each over gigabytes
// of claimed zero fill make one 1 KiB input take seconds to print, which no finding needs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/configdb-image/ImageDumper.h"

using namespace configdb_image;

namespace {

uint16_t Take16(const uint8_t *&Data, size_t &Size) {
  uint16_t Value = 0;
  if (Size >= 2) {
    Value = (uint16_t)(Data[0] | Data[1] << 8);
    Data += 2;
    Size -= 2;
  }
  return Value;
}

constexpr size_t kZeroFillSizeField = 0x24;

void DumpChecked(Bytes File, const char *Name, DumpContext &Context) {
  if (File.size() >= kZeroFillSizeField + 4) {
    File[kZeroFillSizeField + 2] = 0;
    File[kZeroFillSizeField + 3] = 0;
  }
  DumpReport Report = DumpImage(File, Name, Context);
  for (const DumpIssue &Issue : Report.Issues) {
    if (Issue.Message.empty()) {
      std::fprintf(stderr, "dump issue without a message at offset 0x%llx\n", (unsigned long long)Issue.Offset);
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  uint8_t Mode = Data[0];
  Data++;
  Size--;
  DumpContext Context;
  static const ContainerKind Kinds[] = {ContainerKind::DxeSection, ContainerKind::PeiImage, ContainerKind::PeiPatches};
  if ((Mode & 8) != 0) Context.PeiTokenCount = Take16(Data, Size);
  if ((Mode & 4) != 0) {
    size_t PeiSize = Take16(Data, Size);
    if (PeiSize > Size) PeiSize = Size;
    DumpContext PeiContext;
    PeiContext.ForceKind = ContainerKind::PeiImage;
    DumpChecked(Bytes(Data, Data + PeiSize), "pei.bin", PeiContext);
    Context.PeiTokenCount = PeiContext.PeiTokenCount;
    Context.PeiExtent = PeiContext.PeiExtent;
    Data += PeiSize;
    Size -= PeiSize;
  }
  if ((Mode & 3) != 0) Context.ForceKind = Kinds[(Mode & 3) - 1];
  DumpChecked(Bytes(Data, Data + Size), "input.bin", Context);
  return 0;
}
