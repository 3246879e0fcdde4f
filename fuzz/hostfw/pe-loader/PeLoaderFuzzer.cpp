// Maps arbitrary bytes with the hostfw PE32+ loader. A refusal must name the file; an
// accepted image must have been mapped whole, with every section inside it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostfw/PeImage.h"

namespace {

void Check(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "pe loader invariant broken: %s\n", What);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  hostfw::MappedPe Pe = hostfw::MapPeImage({Data, Size}, "input.efi");
  if (Pe.MappedSize == 0) {
    Check(Pe.Error.rfind("input.efi: ", 0) == 0, "a refusal names the file");
    Check(Pe.Info.MappedBase == nullptr, "nothing stays mapped after a refusal");
    return 0;
  }
  const hostfw::ImageInfo &Info = Pe.Info;
  Check(Pe.Error.empty(), "an accepted image has no error");
  Check(Pe.MappedSize == Info.SizeOfImage, "the whole image is mapped");
  // Relocations may patch any part of the image, the headers included.
  if (Info.RelocationCount == 0) {
    Check(std::memcmp(Info.MappedBase, Data, Info.SizeOfHeaders) == 0, "headers are copied as they stand");
  }
  for (const hostfw::ImageSection &Section : Info.Sections) {
    uint64_t End = (uint64_t)Section.VirtualAddress + std::max(Section.VirtualSize, Section.RawSize);
    Check(End <= Info.SizeOfImage, "every section lies inside the image");
    // Touch the section's last byte: it must be mapped memory.
    if (End > Section.VirtualAddress) {
      volatile uint8_t Last = Info.MappedBase[End - 1];
      (void)Last;
    }
  }
  hostfw::UnmapPeImage(Info.MappedBase, Pe.MappedSize);
  return 0;
}
