// Dumper cases found by fuzzing, one per fault, named after what each shows.
#include <gtest/gtest.h>

#include <cstring>

#include "configdb/database/DatabaseImage.h"
#include "tools/configdb-image/ImageDumper.h"

using namespace configdb_image;

namespace {

template <typename T>
void Put(Bytes &File, size_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof(T));
}

bool HasIssueAt(const DumpReport &Report, uint64_t Offset) {
  for (const DumpIssue &Issue : Report.Issues) {
    if (Issue.Offset == Offset) return true;
  }
  return false;
}

// A 96-byte section claimed an ImageSize of 3.75 GiB; the extent came from the claim, so
// a SKU count of 2^28 passed the extent check and the dump built a list of 2^28 SKUs.
TEST(ImageDumperRegression, RefusedImageSizeDoesNotStretchTheExtent) {
  Bytes File(0x60, 0);
  Put<uint32_t>(File, OFFSET_OF(PCD_DB_IMAGE, ImageSize), 0xF0000000);
  Put<uint32_t>(File, OFFSET_OF(PCD_DB_IMAGE, SkuListOffset), 0x50);
  Put<uint64_t>(File, 0x50, 1ull << 28);
  DumpContext Context;
  Context.ForceKind = ContainerKind::DxeSection;
  DumpReport Report = DumpImage(File, "dxe.bin", Context);
  EXPECT_TRUE(HasIssueAt(Report, OFFSET_OF(PCD_DB_IMAGE, ImageSize)));
  EXPECT_TRUE(HasIssueAt(Report, 0x50)) << "the SKU count runs past what the section holds";
  EXPECT_TRUE(Report.Skus.empty());
}

}  // namespace
