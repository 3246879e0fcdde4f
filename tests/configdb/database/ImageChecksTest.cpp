// The start-up checks run one by one on copies of the standard images: each broken image
// is refused by the check that owns the broken invariant, which names itself in the
// context, and assembly refuses the same images with the same status.
#include <gtest/gtest.h>

#include "configdb/database/ImageValidation.h"
#include "tests/configdb/database/TestDatabase.h"
#include "tools/configdb-image/DriverChecks.h"

using namespace testdb;
using emulated::Current;

namespace {

struct CheckResult {
  EFI_STATUS Status;
  IMAGE_CHECK Failed;
};

// The checks of one image in assembly's order, on its run-time form: for the DXE image
// the image proper and its zero-fill bytes, its section as the container; for the PEI
// image its HOB's data, the second HOB's data as the container.
CheckResult RunChecks(const BuiltImages &Images, bool Pei) {
  Bytes Image = Pei ? Images.Pei : Bytes(Images.Dxe.begin(), Images.Dxe.begin() + HeaderField(Images.Dxe, 0x14));
  if (!Pei) Image.resize(Image.size() + HeaderField(Images.Dxe, 0x24), 0);
  const Bytes &Container = Pei ? Images.PeiPatches : Images.Dxe;
  UINT32 Total = (UINT32)(Get32(Images.Pei, 0x44) & 0xFFFF) + (Get32(Images.Dxe, 0x44) & 0xFFFF);
  IMAGE_CHECK_CONTEXT Context;
  if (!Pei) {
    InitImageCheck(&Context, (const PCD_DB_IMAGE *)Container.data(), Container.size(), Container.data(),
                   Container.size(), /*HasSkuList=*/TRUE);
    EFI_STATUS Status = CheckDxeSection(&Context);
    if (EFI_ERROR(Status)) return {Status, Context.FailedCheck};
  }
  InitImageCheck(&Context, (const PCD_DB_IMAGE *)Image.data(), Image.size(), Container.data(), Container.size(),
                 /*HasSkuList=*/!Pei);
  EFI_STATUS Status = CheckSkuRecords(&Context);
  if (!EFI_ERROR(Status)) Status = ValidateImage(&Context, Total);
  return {Status, Context.FailedCheck};
}

TEST(ImageChecks, EachBrokenInvariantIsNamedByItsCheck) {
  auto ExEntry = [](const Bytes &Image, int Index) { return HeaderField(Image, 0x2C) + 8 * Index; };
  // The first entry of the first record, which follows the image at ALIGN8(ImageSize).
  auto FirstPatchEntry = [](const Bytes &Image) { return ((HeaderField(Image, 0x14) + 7) & ~size_t{7}) + 20; };
  auto MoveDxeValue = [](BuiltImages &I, UINTN Token, size_t Offset) {
    size_t Word = WordAt(I.Dxe, DxePosition(Token));
    Put32(I.Dxe, Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (uint32_t)Offset);
  };
  const struct {
    const char *Name;
    bool Pei;
    std::function<void(BuiltImages &)> Break;
    IMAGE_CHECK Expected;
  } Rows[] = {
      {"intact DXE image", false, [](BuiltImages &) {}, IMAGE_CHECK_NONE},
      {"intact PEI image", true, [](BuiltImages &) {}, IMAGE_CHECK_NONE},
      {"DXE section without the signature", false, [](BuiltImages &I) { I.Dxe[3] ^= 1; }, IMAGE_CHECK_SECTION},
      {"patch record overruns the section", false,
       [&](BuiltImages &I) { Put32(I.Dxe, FirstPatchEntry(I.Dxe) - 4, 0x1000); }, IMAGE_CHECK_SKU_RECORDS},
      {"PEI patch offset outside the PEI image", true,
       [&](BuiltImages &I) { Put32(I.PeiPatches, FirstPatchEntry(I.Pei), (uint32_t)I.Pei.size()); },
       IMAGE_CHECK_SKU_RECORDS},
      {"ExEntryCount above TokenCount", false,
       [](BuiltImages &I) { Put16(I.Dxe, 0x46, (uint16_t)(Get32(I.Dxe, 0x44) + 1)); }, IMAGE_CHECK_HEADER},
      {"GUID list outside", false,
       [](BuiltImages &I) { Put32(I.Dxe, 0x30, (uint32_t)(HeaderField(I.Dxe, 0x14) + HeaderField(I.Dxe, 0x24))); },
       IMAGE_CHECK_TABLE_BOUNDS},
      {"Ex TokenNumber 0", false, [&](BuiltImages &I) { Put16(I.Dxe, ExEntry(I.Dxe, 1) + 4, 0); },
       IMAGE_CHECK_EX_ENTRIES},
      {"PEI Ex GuidIndex beyond GuidCount", true, [&](BuiltImages &I) { Put16(I.Pei, ExEntry(I.Pei, 0) + 6, 1); },
       IMAGE_CHECK_EX_ENTRIES},
      {"name index outside", false, [](BuiltImages &I) { Put32(I.Dxe, 0x40, 0xFFFFFFF0); }, IMAGE_CHECK_NAME_INDEX},
      {"name without a terminator inside", false,
       [](BuiltImages &I) { Put32(I.Dxe, HeaderField(I.Dxe, 0x40) + 4, 0x7FFFFFFF); }, IMAGE_CHECK_NAME_INDEX},
      {"SKU count too large", false, [](BuiltImages &I) { Put64(I.Dxe, HeaderField(I.Dxe, 0x3C), 1ull << 62); },
       IMAGE_CHECK_SKU_LIST},
      {"string buffer outside", false,
       [](BuiltImages &I) { Put32(I.Dxe, TargetOf(I.Dxe, DxePosition(DxeString)), 0x7FFFFFFF); },
       IMAGE_CHECK_TOKEN_STORAGE},
      {"CurrentSize above MaxSize", false, [](BuiltImages &I) { Put16(I.Dxe, HeaderField(I.Dxe, 0x38) + 2, 17); },
       IMAGE_CHECK_TOKEN_STORAGE},
      {"data value over the token word table", false,
       [&](BuiltImages &I) { MoveDxeValue(I, DxeU64, HeaderField(I.Dxe, 0x28)); }, IMAGE_CHECK_WRITABLE_RANGES},
      {"size pair table over the SKU count", false,
       [](BuiltImages &I) { Put32(I.Dxe, 0x38, (uint32_t)HeaderField(I.Dxe, 0x3C)); }, IMAGE_CHECK_WRITABLE_RANGES},
      {"DXE patch into GuidCount", false, [&](BuiltImages &I) { Put32(I.Dxe, FirstPatchEntry(I.Dxe), 0xAB000048); },
       IMAGE_CHECK_PATCH_TARGETS},
      {"PEI patch into the GUID list", true,
       [&](BuiltImages &I) {
         Put32(I.PeiPatches, FirstPatchEntry(I.Pei), 0xAB000000 | (uint32_t)HeaderField(I.Pei, 0x30));
       },
       IMAGE_CHECK_PATCH_TARGETS},
      // Ex number 0 starts and ends a space's walk: the walk from such an entry cycled.
      {"Ex number 0 in the DXE table", false, [&](BuiltImages &I) { Put32(I.Dxe, ExEntry(I.Dxe, 1), 0); },
       IMAGE_CHECK_EX_NUMBERS},
      {"Ex number 0 first in the PEI table", true, [&](BuiltImages &I) { Put32(I.Pei, ExEntry(I.Pei, 0), 0); },
       IMAGE_CHECK_EX_NUMBERS},
      {"Ex pair twice in one table", false,
       [&](BuiltImages &I) {
         Put32(I.Dxe, ExEntry(I.Dxe, 1), Get32(I.Dxe, ExEntry(I.Dxe, 0)));
         Put16(I.Dxe, ExEntry(I.Dxe, 1) + 6, (uint16_t)Get32(I.Dxe, ExEntry(I.Dxe, 0) + 6));
       },
       IMAGE_CHECK_EX_PAIRS},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE(Row.Name);
    BuiltImages Images = Standard();
    Row.Break(Images);
    emulated::LoadImages(Images);
    EFI_STATUS Assembled = Current.Start();  // also provides the pool the checks allocate from
    CheckResult Result = RunChecks(Images, Row.Pei);
    EXPECT_EQ(Result.Failed, Row.Expected);
    EXPECT_EQ(Result.Status, Row.Expected == IMAGE_CHECK_NONE ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(Assembled, Result.Status);
  }
}

// The dumper and efihost judge files with the driver's own checks on the run-time form
// of each image; whatever byte of either image is changed, they refuse exactly the
// files that assembly refuses. Two zero bytes at offset 52 of a DXE section once passed
// the dump and failed the start.
TEST(ImageChecks, TheToolsRefuseExactlyWhatAssemblyRefuses) {
  const BuiltImages Intact = Standard(/*ActiveSku=*/5);
  size_t Refusals = 0;
  for (bool Pei : {false, true}) {
    const Bytes &File = Pei ? Intact.Pei : Intact.Dxe;
    for (size_t Offset = 0; Offset < File.size(); Offset++) {
      // A high byte of ZeroFillSize would have assembly zero gigabytes of pool.
      if (!Pei && Offset > 0x24 && Offset < 0x28) continue;
      for (uint8_t Value : {uint8_t{0}, uint8_t{0xFF}, (uint8_t)(File[Offset] ^ 0x81)}) {
        BuiltImages Images = Intact;
        (Pei ? Images.Pei : Images.Dxe)[Offset] = Value;
        configdb_image::DatabaseFiles Files{&Images.Dxe, &Images.Pei, &Images.PeiPatches};
        configdb_image::DriverVerdict Dxe = configdb_image::CheckDxeLikeConfigdb(Files);
        configdb_image::DriverVerdict PeiVerdict = configdb_image::CheckPeiLikeConfigdb(Files);
        emulated::LoadImages(Images);
        EFI_STATUS Assembled = Current.Start();
        bool ToolsRefuse = Dxe.Refused() || PeiVerdict.Refused();
        ASSERT_EQ(ToolsRefuse, EFI_ERROR(Assembled))
            << (Pei ? "PEI" : "DXE") << " byte 0x" << std::hex << Offset << " = 0x" << (int)Value;
        Refusals += ToolsRefuse;
      }
    }
  }
  EXPECT_GT(Refusals, 100u) << "the sweep must reach the checks";
}

}  // namespace
