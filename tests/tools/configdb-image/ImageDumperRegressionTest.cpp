// Dumper cases found by fuzzing, one per fault, named after what each shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "configdb/database/DatabaseImage.h"
#include "tools/configdb-image/DescriptionParser.h"
#include "tools/configdb-image/ImageBuilder.h"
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

// Files of the sample broken as they were found, dumped PEI image first as the README
// asks. Each row: the issue the dump must list (offset and words), "" for none.
TEST(ImageDumperRegression, TheDumpNamesWhatTheDriverRefusesAndNothingItAccepts) {
  const BuiltImages Sample = BuildImages(ReadDescriptionFile(SAMPLE_DESCRIPTION));
  const struct {
    const char *Name;
    std::function<void(Bytes &Pei, Bytes &Dxe)> Break;
    bool DxeIssue;  // the issue is the DXE section's, otherwise the PEI image's
    uint64_t Offset;
    const char *Message;
  } Rows[] = {
      {"intact", [](Bytes &, Bytes &) {}, true, 0, ""},
      // The writable-ranges check had no counterpart in the dump.
      {"two zero bytes at offset 52 of the DXE section", [](Bytes &, Bytes &Dxe) { Dxe[52] = Dxe[53] = 0; }, true, 0,
       "configdb refuses the image at start-up: IMAGE_CHECK_WRITABLE_RANGES: a value that is written meets"},
      // A HOB carries whole 8-byte units: values in the padding are the driver's too.
      {"a PEI image that ends inside its HOB's padding", [](Bytes &Pei, Bytes &) { Pei.resize(Pei.size() - 5); }, false,
       0, ""},
      // The driver allocates the whole extent: the high byte cost 3.8 GB at start-up.
      {"the high byte of ZeroFillSize", [](Bytes &, Bytes &Dxe) { Dxe[39] = 0xE0; }, true, 0x24,
       "above the builder's limit 0xFFFFF"},
      {"Ex number 0",
       [](Bytes &, Bytes &Dxe) { Put<uint32_t>(Dxe, ((const PCD_DB_IMAGE *)Dxe.data())->ExEntryTableOffset, 0); }, true,
       0, "IMAGE_CHECK_EX_NUMBERS"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    Bytes Pei = Sample.Pei, Dxe = Sample.Dxe;
    Row.Break(Pei, Dxe);
    DumpContext Context;
    DumpReport PeiReport = DumpImage(Pei, "pei.bin", Context);
    DumpReport DxeReport = DumpImage(Dxe, "dxe.bin", Context);
    const DumpReport &Faulty = Row.DxeIssue ? DxeReport : PeiReport;
    const DumpReport &Other = Row.DxeIssue ? PeiReport : DxeReport;
    EXPECT_TRUE(Other.Issues.empty()) << Other.Text;
    if (*Row.Message == 0) {
      EXPECT_TRUE(Faulty.Issues.empty()) << Faulty.Text;
      EXPECT_TRUE(Faulty.DriverChecked && Faulty.DriverCheck.empty());
      continue;
    }
    bool Found = false;
    for (const DumpIssue &Issue : Faulty.Issues) {
      Found = Found || (Issue.Offset == Row.Offset && Issue.Message.find(Row.Message) != std::string::npos);
    }
    EXPECT_TRUE(Found) << Faulty.Text;
  }
}

}  // namespace
