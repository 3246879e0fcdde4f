#include <gtest/gtest.h>

#include "platform/BuildSettings.h"
#include "platform/HobList.h"
#include "tests/configdb/database/TestDatabase.h"

using namespace testdb;
using emulated::Current;

namespace {

UINT64 ReadValue(UINTN TokenNumber, UINTN Width) { return ReadTokenValue(TokenNumber, Width); }

TEST(AssembleDatabase, NumbersTokensAcrossBothImages) {
  emulated::LoadImages(Standard());
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(PeiView().TokenCount, 3u);
  EXPECT_EQ(DxeView().TokenCount, 12u);
  EXPECT_EQ(Database.TotalTokenCount, 15u);
  EXPECT_EQ(PeiView().NonExCount, 2u);
  EXPECT_EQ(DxeView().NonExCount, 10u);
  EXPECT_EQ(PeiView().ExTableBytes, 8u);
  EXPECT_EQ(DxeView().ExTableBytes, 16u);
  EXPECT_EQ(PeiView().GuidListBytes, 16u);
  EXPECT_EQ(DxeView().GuidListBytes, 48u);  // the variable GUID, then both spaces
  EXPECT_FALSE(Database.PeiImageEmpty);
  EXPECT_FALSE(PeiView().ExTableEmpty);
  EXPECT_FALSE(DxeView().ExTableEmpty);
  // PeiView().TokenCount is the PEI image's last token, the next number the DXE image's first.
  EXPECT_EQ(TokenImage(PeiEx), PeiView().Image);
  EXPECT_EQ(TokenPosition(PeiEx), 2u);
  EXPECT_EQ(ReadValue(PeiEx, 2), 0x0102u);
  EXPECT_EQ(TokenImage(DxeU64), DxeView().Image);
  EXPECT_EQ(TokenPosition(DxeU64), 0u);
  EXPECT_EQ(ReadValue(DxeU64, 8), 0x1122334455667788u);
  // The PEI image is used in place inside its HOB; the DXE image is a pool copy.
  const EFI_GUID PeiHob = PEI_PCD_DB_HOB_GUID_INIT;
  EXPECT_EQ((VOID *)PeiView().Image, GuidHobData(FindGuidHob(Current.Core->HobList(), &PeiHob)));
  EXPECT_NE((VOID *)DxeView().Image, (VOID *)DxeView().Container);
  EXPECT_EQ(DxeView().ContainerSize, Current.Section.size());
  EXPECT_EQ(DxeView().Extent, (UINT64)DxeView().Image->ImageSize + DxeView().Image->ZeroFillSize);
  EXPECT_NE(PeiView().Container, nullptr);
  EXPECT_EQ(Database.TokenSpaceCount, 3u);
  for (UINTN Index = 0; Index < 3; Index++) EXPECT_EQ(Database.TokenSpaceList[Index], nullptr);
  for (UINTN Index = 0; Index < Database.TotalTokenCount; Index++) {
    EXPECT_TRUE(IsListEmpty(&Database.SetCallbackLists[Index]));
  }
  // Zero defaults live in the zero-fill area that the pool copy appends.
  EXPECT_GE(TokenOffset(TokenWord(DxeZero)), DxeView().Image->ImageSize);
  EXPECT_EQ(ReadValue(DxeZero, 1), 0u);
}

TEST(AssembleDatabase, WithoutPeiHobTheDxeTokensStartAtOneAndKeepTheirSku) {
  BuiltImages Images = Build(std::string("skus = [5]\n") + Spaces + R"(
[[tokens]]
name = "Only"
space = "gA"
image = "dxe"
type = "uint32"
default = 3
sku = { 5 = 4 }
)");
  Put64(Images.Dxe, OFFSET_OF(PCD_DB_IMAGE, ActiveSkuId), 5);
  emulated::LoadImages(Images, /*WithPeiHob=*/false);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(PeiView().TokenCount, 0u);
  EXPECT_TRUE(Database.PeiImageEmpty);
  EXPECT_EQ(PeiView().Container, nullptr);
  EXPECT_EQ(PeiView().Extent, 80u);
  EXPECT_EQ(ReadValue(1, 4), 3u);  // not patched: the DXE image's own SKU just stands
  EXPECT_EQ(DxeView().Image->ActiveSkuId, 5u);
}

TEST(AssembleDatabase, EmptyDatabaseHasNoTokens) {
  BuiltImages Images = Build("");
  emulated::LoadImages(Images, /*WithPeiHob=*/false);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(Database.TotalTokenCount, 0u);
  EXPECT_EQ(Database.TokenSpaceCount, 0u);
  EXPECT_EQ(LocateTokenValue(1, 4), nullptr);
}

TEST(AssembleDatabase, PeiSkuPatchesTheDxeImageAtStartUp) {
  struct Case {
    const char *Name;
    uint64_t PeiSku;
    uint64_t DxeHeaderSku;
    uint64_t ExpectedDxeU64;
  } Cases[] = {
      {"default SKU overrides the DXE image's own", 0, 6, 0x1122334455667788},
      {"SKU 5 is applied", 5, 0, 0x99},
      {"SKU 6 is applied", 6, 0, 0x66},
      {"a SKU without a record changes no value", 9, 0, 0x1122334455667788},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    BuiltImages Images = Standard();
    Put64(Images.Pei, OFFSET_OF(PCD_DB_IMAGE, ActiveSkuId), Item.PeiSku);
    Put64(Images.Dxe, OFFSET_OF(PCD_DB_IMAGE, ActiveSkuId), Item.DxeHeaderSku);
    emulated::LoadImages(Images);
    ASSERT_EQ(Current.Start(), EFI_SUCCESS);
    EXPECT_EQ(DxeView().Image->ActiveSkuId, Item.PeiSku);
    EXPECT_EQ(ReadValue(DxeU64, 8), Item.ExpectedDxeU64);
    EXPECT_EQ(ReadValue(PeiU8, 1), 0x12u);  // the start-up patch leaves the PEI image alone
  }
}

// A DXE section whose records are replaced by Records (placed at ALIGN8(ImageSize)).
Bytes WithDxeRecords(const BuiltImages &Images, const Bytes &Records) {
  Bytes Section(Images.Dxe.begin(), Images.Dxe.begin() + Get32(Images.Dxe, OFFSET_OF(PCD_DB_IMAGE, ImageSize)));
  Section.resize((Section.size() + 7) & ~7u, 0);
  Section.insert(Section.end(), Records.begin(), Records.end());
  return Section;
}

void AddRecord(Bytes &Records, uint64_t Sku, uint64_t Qualifier, uint32_t RecordSize, std::vector<uint32_t> Entries) {
  size_t Start = Records.size();
  Records.resize(Start + 20 + 4 * Entries.size(), 0);
  Put64(Records, Start, Sku);
  Put64(Records, Start + 8, Qualifier);
  Put32(Records, Start + 16, RecordSize);
  for (size_t Index = 0; Index < Entries.size(); Index++) Put32(Records, Start + 20 + 4 * Index, Entries[Index]);
  size_t Next = (Start + (RecordSize < 20 ? 20 : RecordSize) + 7) & ~(size_t)7;
  Records.resize(std::max(Records.size(), Next), 0);
}

TEST(ApplySkuPatches, TakesTheFirstUnqualifiedRecordAndStepsOverTheOthers) {
  BuiltImages Images = Standard();
  uint32_t At = (uint32_t)TargetOf(Images.Dxe, DxePosition(DxeU64));
  Bytes Records;
  AddRecord(Records, 5, 1, 24, {0xAA000000u | At});  // qualified: stepped over
  AddRecord(Records, 6, 0, 24, {0xBB000000u | At});  // another SKU
  AddRecord(Records, 0, 0, 0, {});                   // RecordSize 0 still advances
  AddRecord(Records, 5, 0, 28, {0xAB000000u | At, 0xCD000000u | (At + 1)});
  AddRecord(Records, 5, 0, 24, {0xEE000000u | At});  // a later match is never used
  Images.Dxe = WithDxeRecords(Images, Records);
  Put64(Images.Pei, OFFSET_OF(PCD_DB_IMAGE, ActiveSkuId), 5);
  emulated::LoadImages(Images);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(ReadValue(DxeU64, 8), 0x112233445566CDABu);
}

TEST(ApplySkuPatches, PatchesBothImagesOrReportsTheMissingRecord) {
  emulated::LoadImages(Standard());
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(ApplySkuPatches(5, /*IncludePei=*/TRUE), EFI_SUCCESS);
  EXPECT_EQ(ReadValue(PeiU8, 1), 0x55u);
  EXPECT_EQ(ReadValue(DxeU64, 8), 0x99u);
  EXPECT_EQ(DxeView().Image->ActiveSkuId, 0u);  // callers set it
  EXPECT_EQ(ApplySkuPatches(7, /*IncludePei=*/TRUE), EFI_NOT_FOUND);
}

// A SKU selected at run time may patch a CurrentSize past its MaxSize (found by fuzzing):
// the size in force stays within the buffer that the start-up check measured.
TEST(ApplySkuPatches, CurrentSizePatchedPastMaxSizeIsCappedAtMaxSize) {
  BuiltImages Images = Standard();
  size_t FirstRecord = (HeaderField(Images.Dxe, OFFSET_OF(PCD_DB_IMAGE, ImageSize)) + 7) & ~size_t{7};
  ASSERT_EQ(Get32(Images.Dxe, FirstRecord), 5u);  // the record of SKU 5
  // DxeString is the DXE image's first pointer-class token: its pair opens the table.
  size_t CurrentSizeHigh = HeaderField(Images.Dxe, OFFSET_OF(PCD_DB_IMAGE, SizePairTableOffset)) + 3;
  Put32(Images.Dxe, FirstRecord + sizeof(SKU_PATCH_RECORD), 0xFF000000 | (uint32_t)CurrentSizeHigh);
  emulated::LoadImages(Images);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  ASSERT_EQ(ApplySkuPatches(5, /*IncludePei=*/FALSE), EFI_SUCCESS);
  UINTN MaxSize = 0;
  EXPECT_EQ(GetPointerTokenSize(DxeString - 1, &MaxSize), 16u);
  EXPECT_EQ(MaxSize, 16u);
  EXPECT_EQ(GetTokenSize(DxeString), 16u);
}

TEST(ApplySkuPatches, MissingPeiRecordLeavesTheDxeImageUntouched) {
  BuiltImages Images = Standard();
  uint32_t PeiImageSize = Get32(Images.Pei, OFFSET_OF(PCD_DB_IMAGE, ImageSize));
  Images.PeiPatches.resize((PeiImageSize + 7) & ~7u);  // no PEI records at all
  emulated::LoadImages(Images);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  Bytes Before((UINT8 *)DxeView().Image, (UINT8 *)DxeView().Image + DxeView().Extent);
  EXPECT_EQ(ApplySkuPatches(5, /*IncludePei=*/TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Bytes((UINT8 *)DxeView().Image, (UINT8 *)DxeView().Image + DxeView().Extent), Before);
  EXPECT_EQ(ApplySkuPatches(5, /*IncludePei=*/FALSE), EFI_SUCCESS);
  EXPECT_EQ(ReadValue(DxeU64, 8), 0x99u);
}

TEST(ApplySkuPatches, MissingDxeRecordStillLeavesThePeiImagePatched) {
  BuiltImages Images = Standard();
  Images.Dxe = WithDxeRecords(Images, {});  // the DXE section carries no records
  emulated::LoadImages(Images);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(ApplySkuPatches(5, /*IncludePei=*/TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(ReadValue(PeiU8, 1), 0x55u);
  EXPECT_EQ(ReadValue(DxeU64, 8), 0x1122334455667788u);
}

TEST(ApplySkuPatches, WithOnlyOnePeiHobPatchesTheDxeImageAlone) {
  emulated::LoadImages(Standard(), /*WithPeiHob=*/true, /*WithPatchArea=*/false);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_EQ(PeiView().Container, nullptr);
  EXPECT_EQ(ApplySkuPatches(6, /*IncludePei=*/TRUE), EFI_SUCCESS);
  EXPECT_EQ(ReadValue(DxeU64, 8), 0x66u);
  EXPECT_EQ(ReadValue(PeiU8, 1), 0x12u);
}

void ExpectNothingLeft() {
  EXPECT_EQ(Current.LiveBlocks(), 0u);
  EXPECT_TRUE(Current.Failures().empty());
  // Every field, pointers, counts and flags of both views alike, is cleared.
  static const unsigned char Cleared[sizeof(PCD_DATABASE)] = {};
  EXPECT_EQ(memcmp(&Database, Cleared, sizeof(Database)), 0);
  EXPECT_EQ(LocateTokenValue(1, 1), nullptr);
}

TEST(AssembleDatabase, RefusesAMissingSectionOrAWrongSignature) {
  emulated::LoadImages(Standard());
  Current.HasSection = false;
  EXPECT_EQ(Current.Start(), EFI_NOT_FOUND);
  ExpectNothingLeft();

  BuiltImages Images = Standard();
  Images.Dxe[3] ^= 1;
  emulated::LoadImages(Images);
  EXPECT_EQ(Current.Start(), EFI_VOLUME_CORRUPTED);
  ExpectNothingLeft();
}

TEST(AssembleDatabase, EveryFailedAllocationIsRefusedAndUndone) {
  // Without a PEI image the DXE image must be numbered from 1: a DXE-only database.
  const BuiltImages DxeOnly = Build(std::string(Spaces) + R"(
[[tokens]]
name = "Only"
space = "gB"
image = "dxe"
ex = 1
type = "uint8"
)");
  // Ex entries out of key order take the check's sorting path, with its scratch array.
  BuiltImages Unordered = Standard();
  size_t ExTable = HeaderField(Unordered.Dxe, OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset));
  std::swap_ranges(&Unordered.Dxe[ExTable], &Unordered.Dxe[ExTable + 8], &Unordered.Dxe[ExTable + 8]);
  // Pointer tokens in both images: the PEI image's size pair index is freed when the
  // DXE image's cannot be allocated.
  const BuiltImages PeiPointer = Build(std::string("skus = [5, 6]\n") + Spaces + Tokens + PeiBufferToken);
  // Both Ex tables out of order, so that both images keep a sorted index: the PEI
  // image's is freed when a later allocation fails.
  BuiltImages BothUnordered = Build(std::string("skus = [5, 6]\n") + Spaces + Tokens + PeiBufferToken + R"(
[[tokens]]
name = "PeiExToo"
space = "gA"
image = "pei"
ex = 9
type = "uint8"
)");
  for (Bytes *Image : {&BothUnordered.Pei, &BothUnordered.Dxe}) {
    size_t Table = HeaderField(*Image, OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset));
    std::swap_ranges(&(*Image)[Table], &(*Image)[Table + 8], &(*Image)[Table + 8]);
  }
  const struct {
    BuiltImages Images;
    bool WithPei;
    bool PeiIndexed, DxeIndexed;  // the Ex tables that keep a sorted index
  } Cases[] = {{Standard(), true, false, false},
               {DxeOnly, false, false, false},
               {Unordered, true, false, true},
               {PeiPointer, true, false, false},
               {BothUnordered, true, true, true}};
  for (const auto &[Images, WithPei, PeiIndexed, DxeIndexed] : Cases) {
    emulated::LoadImages(Images, WithPei);
    ASSERT_EQ(Current.Start(), EFI_SUCCESS);
    ASSERT_EQ(Database.View[PEI_IMAGE].ExIndex != nullptr, PeiIndexed);
    ASSERT_EQ(Database.View[DXE_IMAGE].ExIndex != nullptr, DxeIndexed);
    long Needed = Current.Allocations();
    for (long Failing = 0; Failing < Needed; Failing++) {
      SCOPED_TRACE(Failing);
      emulated::LoadImages(Images, WithPei);
      Current.FailAllocation = Failing;
      EFI_STATUS Status = Current.Start();
      // The first allocation is the volume's own section buffer.
      EXPECT_EQ(Status, Failing == 0 ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES);
      ExpectNothingLeft();
    }
  }
}

uint16_t DxeTokens(const Bytes &Dxe) {
  uint16_t Count;
  memcpy(&Count, &Dxe[OFFSET_OF(PCD_DB_IMAGE, TokenCount)], 2);
  return Count;
}

// One broken invariant per row; each must be refused, never crash, and leave nothing.
TEST(AssembleDatabase, RefusesImagesThatBreakAnInvariant) {
  auto Dxe = [](BuiltImages &Images) -> Bytes & { return Images.Dxe; };
  auto DxeExtent = [](const Bytes &Section) {
    return Get32(Section, OFFSET_OF(PCD_DB_IMAGE, ImageSize)) + Get32(Section, OFFSET_OF(PCD_DB_IMAGE, ZeroFillSize));
  };
  auto ExEntry = [](const Bytes &Image, int Index) {
    return Get32(Image, OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset)) + 8 * Index;
  };
  auto HiiDesc = [](const Bytes &Image, UINTN Token) { return TargetOf(Image, DxePosition(Token)); };
  const Breakage Rows[] = {
      {"ImageSize beyond the section", [&](BuiltImages &I) { Put32(Dxe(I), 0x14, (uint32_t)I.Dxe.size() + 1); }},
      {"ImageSize below the header", [&](BuiltImages &I) { Put32(Dxe(I), 0x14, 79); }},
      {"extent beyond 32 bits", [&](BuiltImages &I) { Put32(Dxe(I), 0x24, 0xFFFFFFFF); }},
      {"section shorter than a header", [&](BuiltImages &I) { I.Dxe.resize(40); }},
      {"token word table outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x28, DxeExtent(I.Dxe) - 8); }},
      {"Ex table outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x2C, DxeExtent(I.Dxe)); }},
      {"GUID list outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x30, DxeExtent(I.Dxe) - 16); }},
      {"string pool offset outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x34, DxeExtent(I.Dxe) + 1); }},
      {"size table outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x38, DxeExtent(I.Dxe) - 2); }},
      {"SKU list outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x3C, DxeExtent(I.Dxe) - 4); }},
      {"SKU count too large", [&](BuiltImages &I) { Put64(Dxe(I), HeaderField(I.Dxe, 0x3C), 1ull << 62); }},
      {"name index outside", [&](BuiltImages &I) { Put32(Dxe(I), 0x40, DxeExtent(I.Dxe) - 8); }},
      {"name outside", [&](BuiltImages &I) { Put32(Dxe(I), HeaderField(I.Dxe, 0x40) + 4, 0x7FFFFFFF); }},
      {"ExEntryCount above TokenCount", [&](BuiltImages &I) { Put16(Dxe(I), 0x46, DxeTokens(I.Dxe) + 1); }},
      {"Ex GuidIndex beyond GuidCount", [&](BuiltImages &I) { Put16(Dxe(I), ExEntry(I.Dxe, 0) + 6, 3); }},
      {"Ex TokenNumber 0", [&](BuiltImages &I) { Put16(Dxe(I), ExEntry(I.Dxe, 1) + 4, 0); }},
      // The walk of a space steps from a number's first entry: a second one sends it round.
      {"Ex pair twice in one table",
       [&](BuiltImages &I) {
         Put32(Dxe(I), ExEntry(I.Dxe, 1), Get32(I.Dxe, ExEntry(I.Dxe, 0)));
         Put16(Dxe(I), ExEntry(I.Dxe, 1) + 6, (uint16_t)Get32(I.Dxe, ExEntry(I.Dxe, 0) + 6));
       }},
      {"Ex TokenNumber beyond the last token", [&](BuiltImages &I) { Put16(Dxe(I), ExEntry(I.Dxe, 1) + 4, 16); }},
      {"PEI Ex TokenNumber beyond the last token", [&](BuiltImages &I) { Put16(I.Pei, ExEntry(I.Pei, 0) + 4, 99); }},
      {"data value outside",
       [&](BuiltImages &I) {
         size_t Word = WordAt(I.Dxe, DxePosition(DxeU64));
         Put32(Dxe(I), Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (DxeExtent(I.Dxe) - 7));
       }},
      {"string buffer outside",
       [&](BuiltImages &I) { Put32(Dxe(I), TargetOf(I.Dxe, DxePosition(DxeString)), DxeExtent(I.Dxe)); }},
      {"VPD descriptor outside",
       [&](BuiltImages &I) {
         size_t Word = WordAt(I.Dxe, DxePosition(DxeVpd));
         Put32(Dxe(I), Word, (Get32(I.Dxe, Word) & ~TOKEN_OFFSET_MASK) | (DxeExtent(I.Dxe) - 3));
       }},
      {"CurrentSize above MaxSize", [&](BuiltImages &I) { Put16(Dxe(I), HeaderField(I.Dxe, 0x38) + 2, 17); }},
      {"HII variable GUID index beyond GuidCount",
       [&](BuiltImages &I) { Put16(Dxe(I), HiiDesc(I.Dxe, DxeHii32) + 8, 3); }},
      {"HII variable name unterminated",
       [&](BuiltImages &I) {
         Put32(Dxe(I), HiiDesc(I.Dxe, DxeHii32), DxeExtent(I.Dxe) - HeaderField(I.Dxe, 0x34) - 1);
       }},
      {"HII variable name at an odd address",
       [&](BuiltImages &I) { Put32(Dxe(I), HiiDesc(I.Dxe, DxeHii32), Get32(I.Dxe, HiiDesc(I.Dxe, DxeHii32)) + 1); }},
      {"HII default outside",
       [&](BuiltImages &I) { Put32(Dxe(I), HiiDesc(I.Dxe, DxeHii32) + 4, DxeExtent(I.Dxe) - 3); }},
      {"HII string buffer outside",
       [&](BuiltImages &I) { Put32(Dxe(I), Get32(I.Dxe, HiiDesc(I.Dxe, DxeHiiString) + 4), DxeExtent(I.Dxe)); }},
      {"patch record overruns the section",
       [&](BuiltImages &I) { Put32(Dxe(I), ((HeaderField(I.Dxe, 0x14) + 7) & ~7u) + 16, 0x1000); }},
      {"patch record header cut short", [&](BuiltImages &I) { I.Dxe.resize(I.Dxe.size() + 8, 0); }},
      {"patch offset outside the image",
       [&](BuiltImages &I) { Put32(Dxe(I), ((HeaderField(I.Dxe, 0x14) + 7) & ~7u) + 20, 0x00FFFFFF); }},
      {"PEI HOB smaller than a header", [&](BuiltImages &I) { I.Pei.resize(72); }},
      {"PEI word table outside", [&](BuiltImages &I) { Put32(I.Pei, 0x28, (uint32_t)I.Pei.size()); }},
      {"PEI patch offset outside the PEI image",
       [&](BuiltImages &I) {
         Put32(I.PeiPatches, ((Get32(I.PeiPatches, 0x14) + 7) & ~7u) + 20, (uint32_t)I.Pei.size());
       }},
  };
  ExpectEachRefused(Rows, ExpectNothingLeft);
}

TEST(AssembleDatabase, AcceptsAZeroedPeiHeader) {
  BuiltImages Images = Build(Spaces);
  Images.Pei.assign(80, 0);
  Images.PeiPatches.clear();
  emulated::LoadImages(Images, /*WithPeiHob=*/true, /*WithPatchArea=*/false);
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  EXPECT_TRUE(Database.PeiImageEmpty);
  EXPECT_EQ(DxeView().Image->ActiveSkuId, 0u);
}

}  // namespace

namespace {

// Reads every token at every width and as a pointer, the way the protocol members do.
void ReadEverything() {
  for (UINTN Token = 1; Token <= Database.TotalTokenCount; Token++) {
    if (TokenKind(TokenWord(Token)) == TOKEN_KIND_VPD) {
      continue;  // the VPD region is platform memory, absent on the host
    }
    for (UINTN Width : {1, 2, 4, 8}) ReadTokenValue(Token, Width);
    const UINT8 *Value = (const UINT8 *)LocateTokenValue(Token, 0);
    volatile UINT8 Sum = 0;
    for (UINTN Index = 0; Value != nullptr && Index < GetTokenSize(Token); Index++) Sum = Sum + Value[Index];
  }
}

TEST(AssembleDatabase, CorruptedBytesAreRefusedOrReadSafely) {
  // Single-byte corruptions anywhere in the three files: assembly either refuses the
  // images or every read stays inside them (the sanitizer build checks each access).
  const BuiltImages Clean = Standard();
  uint64_t Seed = 0x9E3779B97F4A7C15ull;
  auto Next = [&Seed]() {
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(Seed >> 33);
  };
  int Refused = 0;
  for (int Round = 0; Round < 1500; Round++) {
    BuiltImages Images = Clean;
    Bytes *Files[] = {&Images.Dxe, &Images.Pei, &Images.PeiPatches};
    Bytes &File = *Files[Next() % 3];
    size_t At = Next() % File.size();
    // A corrupted ZeroFillSize asks for gigabytes of zeroed pool: valid, only slow.
    if (&File == &Images.Dxe && At >= OFFSET_OF(PCD_DB_IMAGE, ZeroFillSize) &&
        At < OFFSET_OF(PCD_DB_IMAGE, ZeroFillSize) + 4) {
      continue;
    }
    File[At] = (uint8_t)Next();
    emulated::LoadImages(Images);
    if (Current.Start() != EFI_SUCCESS) {
      Refused++;
      ASSERT_EQ(Current.LiveBlocks(), 0u);
      continue;
    }
    ReadEverything();
  }
  EXPECT_GT(Refused, 0);
}

}  // namespace
