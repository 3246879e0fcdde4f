/*
 * Builds images from one description that mixes several token kinds, dumps them back and compares
 * the result with the description. ParseDescription and BuildImages make the bytes, DumpAll
 * decodes them, and ExpectTokensAsDescribed walks the token map to pair a described token with its
 * dumped one. For SKU values, Apply writes the dumped patch records into copies of the images,
 * which are then dumped and compared again. Other tests damage chosen fields or random bytes and
 * check what the dump reports. Many expected numbers and positions follow from the token list in
 * Everything, so a change there reaches the tests too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "configdb/database/DatabaseImage.h"
#include "tests/support/DatabaseImageBytes.h"
#include "tools/configdb-image/DescriptionParser.h"
#include "tools/configdb-image/ImageBuilder.h"
#include "tools/configdb-image/ImageDumper.h"

using namespace configdb_image;
using testdb::Get32;
using testdb::Get64;

namespace {

// The reports of one build. The SKU test leaves Patches empty in its second set, which works
// because ExpectTokensAsDescribed reads only Pei and Dxe.
struct Dumped {
  DumpReport Pei, Dxe, Patches;
};

// One Context passes through the calls, PEI image first: global token numbers in the DXE section
// continue those of the PEI image.
Dumped DumpAll(const BuiltImages &Images) {
  DumpContext Context;
  Dumped Out;
  Out.Pei = DumpImage(Images.Pei, "pei.bin", Context);
  Out.Dxe = DumpImage(Images.Dxe, "dxe.bin", Context);
  Out.Patches = DumpImage(Images.PeiPatches, "pei-patches.bin", Context);
  return Out;
}

// The value a token holds after SKU Sku (0: none) is in force, in dump form.
Bytes Expected(const Token &Item, uint64_t Sku) {
  // A SKU without a value of its own falls back to the default: P8 gives 8 for SKU 3 but 7 for SKU
  // 9.
  auto Found = Item.SkuValues.find(Sku);
  return Found != Item.SkuValues.end() ? Found->second : Item.Default;
}

// Patches Image (the run-time bytes) with the record of Sku from Report.
void Apply(Bytes &Image, const DumpReport &Report, uint64_t Sku) {
  // Stops at the first record that matches the SKU and has qualifier 0; records with another
  // qualifier are passed over.
  for (const DumpedRecord &Record : Report.Records) {
    if (Record.SkuId == Sku && Record.Qualifier == 0) {
      // An entry packs a byte and its place: the top 8 bits are the new value, the low 24 bits the
      // offset. 0x08000060 would write 0x08 at offset 0x60. An offset beyond the image makes at()
      // throw, which fails the test.
      for (uint32_t Entry : Record.Entries) Image.at(Entry & 0xFFFFFF) = (uint8_t)(Entry >> 24);
      return;
    }
  }
  // FAIL leaves only this function; the caller goes on with an unpatched image, so value
  // mismatches may follow this message.
  FAIL() << "no record for SKU " << Sku;
}

// Sku 0 checks the defaults and the numbering; another SKU checks the values alone.
void ExpectTokensAsDescribed(const Description &Input, const BuiltImages &Images, const Dumped &Dump, uint64_t Sku) {
  // With Everything this is 4 PEI tokens plus 6 DXE tokens against 10 described. A token missing
  // from both the map and the dump would otherwise go unnoticed, as the loop follows the map.
  ASSERT_EQ(Dump.Pei.Tokens.size() + Dump.Dxe.Tokens.size(), Input.Tokens.size());
  for (const TokenMapEntry &Entry : Images.Map) {
    const Token &Item = Input.Tokens[Entry.Token];
    // Position counts from 0 within one image, unlike the global Number, which counts from 1
    // across both: DVpd has position 5 and number 10.
    const DumpedToken &Out =
        Entry.Image == Phase::Pei ? Dump.Pei.Tokens.at(Entry.Position) : Dump.Dxe.Tokens.at(Entry.Position);
    SCOPED_TRACE(Item.Name);
    if (Sku == 0) EXPECT_EQ(Out.Number, Entry.Number);
    EXPECT_EQ(Out.Kind, KindName(Item.Kind));
    EXPECT_EQ(Out.Type, TypeName(Item.Type));
    EXPECT_EQ(Out.Name, Input.IncludeNames ? Input.Spaces[Item.Space].Name + "." + Item.Name : "");
    if (Sku == 0) EXPECT_EQ(Out.ExNumber, Item.ExNumber);
    // An Ex number of 0 marks a token without one, so it has no token space to compare. The ASSERT
    // must come before the optional is dereferenced.
    if (Sku == 0 && Item.ExNumber) {
      ASSERT_TRUE(Out.Space.has_value());
      EXPECT_EQ(*Out.Space, Input.Spaces[Item.Space].SpaceGuid);
    }
    // For a VPD token only the offset is compared; value and maximum size are skipped.
    if (Item.Kind == StorageKind::Vpd) {
      EXPECT_EQ(Out.VpdOffset, Item.VpdOffset);
      continue;
    }
    EXPECT_EQ(Out.Value, Expected(Item, Sku));
    if (Item.Type == ValueType::Pointer) EXPECT_EQ(Out.MaxSize, Item.MaxSize);
    if (Item.Kind == StorageKind::Hii || Item.Kind == StorageKind::HiiString) {
      EXPECT_EQ(Out.VariableName, Item.Hii.VariableName);
      EXPECT_EQ(Out.VariableGuid, Item.Hii.VendorGuid);
      EXPECT_EQ(Out.VariableOffset, Item.Hii.Offset);
      EXPECT_EQ(Out.VariableAttributes, Item.Hii.Attributes);
      EXPECT_EQ(Out.VariableFlags, Item.Hii.Lock ? 1 : 0);
    }
  }
}

// Token order matters: tests index Input.Tokens directly and expect fixed numbers. P64 and DBuf
// have no default, so they start as zeros. D32 has a higher Ex number than DVpd but stands before
// it, which makes token order differ from ascending order. The skus key stands ahead of the
// tables, so a test can put another top-level key in front of the text.
const std::string Everything = std::string("\nskus = [3, 9]") + testdb::Spaces + R"([[tokens]]
name = "P8"
space = "gA"
image = "pei"
type = "uint8"
default = 7
sku = { 3 = 8 }
[[tokens]]
name = "PStr"
space = "gB"
image = "pei"
ex = 1
kind = "string"
type = "pointer"
max_size = 10
default = "abc"
sku = { 9 = "longer!" }
[[tokens]]
name = "PHii"
space = "gB"
image = "pei"
ex = 2
kind = "hii"
type = "uint16"
default = 0x1234
hii = { variable = "PeiVar", guid = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", offset = 6, attributes = 3, lock = true }
[[tokens]]
name = "P64"
space = "gA"
image = "pei"
type = "uint64"
sku = { 9 = "0xFFEEDDCCBBAA9988" }
[[tokens]]
name = "DBool"
space = "gA"
image = "dxe"
type = "bool"
default = false
sku = { 3 = true, 9 = 2 }
[[tokens]]
name = "D32"
space = "gB"
image = "dxe"
ex = 0xFFFFFFFF
type = "uint32"
default = 0x80000001
[[tokens]]
name = "DVpd"
space = "gB"
image = "dxe"
ex = 5
kind = "vpd"
type = "pointer"
max_size = 20
vpd_offset = 0xFFFF0000
[[tokens]]
name = "DHiiStr"
space = "gA"
image = "dxe"
kind = "hii-string"
type = "pointer"
max_size = 12
default = { ucs2 = "en" }
sku = { 3 = { ucs2 = "fr-FR" } }
hii = { variable = "Lang", guid = "11111111-2222-3333-4444-555555555555", offset = 0 }
[[tokens]]
name = "DBuf"
space = "gA"
image = "dxe"
type = "pointer"
max_size = 4
[[tokens]]
name = "D16"
space = "gA"
image = "dxe"
type = "uint16"
default = 0xBEEF
)";

TEST(ImageRoundTrip, DumpShowsEveryTokenAsDescribed) {
  Description Input = ParseDescription(Everything, "everything");
  BuiltImages Images = BuildImages(Input);
  Dumped Dump = DumpAll(Images);
  for (const DumpReport *Report : {&Dump.Pei, &Dump.Dxe, &Dump.Patches}) {
    EXPECT_TRUE(Report->Issues.empty()) << Report->Text;
  }
  EXPECT_EQ(Dump.Pei.Kind, ContainerKind::PeiImage);
  EXPECT_EQ(Dump.Dxe.Kind, ContainerKind::DxeSection);
  EXPECT_EQ(Dump.Patches.Kind, ContainerKind::PeiPatches);
  ExpectTokensAsDescribed(Input, Images, Dump, 0);
  EXPECT_EQ(Dump.Dxe.Skus, (std::vector<uint64_t>{3, 9}));
  // SKU 3 changes DBool and DHiiStr here and P8 in the PEI image; SKU 9 changes DBool here and
  // PStr and P64 there. So both files need a record for both SKUs.
  EXPECT_EQ(Dump.Dxe.Records.size(), 2u);
  EXPECT_EQ(Dump.Patches.Records.size(), 2u);
  // Non-Ex tokens come first in each image, and global numbers continue across them.
  EXPECT_EQ(Images.Map[0].Number, 1u);
  // P64 is fourth in the description but second in the map, since PStr and PHii carry Ex numbers.
  EXPECT_EQ(Input.Tokens[Images.Map[1].Token].Name, "P64");
  EXPECT_EQ(Input.Tokens[Images.Map[2].Token].Name, "PStr");
  EXPECT_EQ(Images.Map[4].Number, 5u);
  EXPECT_EQ(Input.Tokens[Images.Map[4].Token].Name, "DBool");
  // The map keeps description order among Ex tokens: DVpd (5) comes after D32 (0xFFFFFFFF),
  // although the ascending Ex table puts it first.
  EXPECT_EQ(Input.Tokens[Images.Map.back().Token].Name, "DVpd");
  // Zero defaults lie in the zero-fill area behind the image proper.
  EXPECT_GE(TokenOffset(Dump.Pei.Tokens[1].Word), Get32(Images.Pei, 0x14));
  EXPECT_EQ(Images.Pei.size() % 8, 0u);
}

// Build writes each Ex table ascending by (GUID index, Ex number), whatever the token
// order; the dump says so, and says so of the other orders the test hook writes.
TEST(ImageDump, SaysWhetherEachExTableIsOrdered) {
  // In token order the PEI entries are (gB, 1), (gB, 2) and the DXE ones (gB, 0xFFFFFFFF),
  // (gB, 5).
  struct Case {
    ExTableOrder Order;
    // The texts include the label because "ordered" alone would also be found inside "unordered".
    const char *Pei, *Dxe;
  } Cases[] = {
      {ExTableOrder::Ascending, "ex table: ordered\n", "ex table: ordered\n"},
      {ExTableOrder::TokenOrder, "ex table: ordered\n", "ex table: unordered\n"},
      {ExTableOrder::ReverseTokenOrder, "ex table: unordered\n", "ex table: ordered\n"},
  };
  for (const Case &Row : Cases) {
    SCOPED_TRACE((int)Row.Order);
    Description Input = ParseDescription(Everything, "everything");
    Input.ExOrder = Row.Order;
    Dumped Dump = DumpAll(BuildImages(Input));
    EXPECT_NE(Dump.Pei.Text.find(Row.Pei), std::string::npos) << Dump.Pei.Text;
    EXPECT_NE(Dump.Dxe.Text.find(Row.Dxe), std::string::npos) << Dump.Dxe.Text;
    // An unordered table is stated in the text but does not count as an issue.
    EXPECT_TRUE(Dump.Dxe.Issues.empty() && Dump.Pei.Issues.empty());
  }
}

TEST(ImageRoundTrip, EverySkuRecordProducesTheSkuValues) {
  Description Input = ParseDescription(Everything, "everything");
  BuiltImages Images = BuildImages(Input);
  Dumped Dump = DumpAll(Images);
  for (uint64_t Sku : {3, 9}) {
    SCOPED_TRACE(Sku);
    // Each SKU starts from the unpatched images. Otherwise P8 would keep the 8 of SKU 3 in the
    // round for SKU 9, where 7 is expected.
    BuiltImages Patched = Images;
    uint32_t ImageSize = Get32(Images.Dxe, 0x14), ZeroFill = Get32(Images.Dxe, 0x24);
    // Only the first ImageSize bytes go into the run-time copy; the SKU records lie behind them in
    // the section. The zero-fill area is then appended, so that patches to tokens with zero
    // defaults find their place.
    Bytes RunTime(Images.Dxe.begin(), Images.Dxe.begin() + ImageSize);
    RunTime.resize(ImageSize + ZeroFill, 0);
    Apply(RunTime, Dump.Dxe, Sku);
    // The PEI patches come from their own file. The PEI image is not extended first, yet SKU 9
    // patches P64 in its zero-fill area, so the file must already contain that area.
    Apply(Patched.Pei, Dump.Patches, Sku);
    // The patched run-time copy, zero-fill area included, decodes like a PEI image.
    DumpContext Context;
    Context.ForceKind = ContainerKind::PeiImage;
    Dumped After;
    After.Pei = DumpImage(Patched.Pei, "pei.bin", Context);
    After.Dxe = DumpImage(RunTime, "dxe-run-time", Context);
    ExpectTokensAsDescribed(Input, Images, After, Sku);
  }
}

TEST(ImageRoundTrip, ThePeiPhasesSkuIsAlreadyInThePeiImage) {
  Description Input = ParseDescription(std::string("active_sku = 9\n") + Everything, "everything");
  BuiltImages Images = BuildImages(Input);
  DumpContext Context;
  DumpReport Pei = DumpImage(Images.Pei, "pei.bin", Context);
  // The indexes differ because the dump lists P64 second and the description fourth. Its default
  // is zero, so the SKU 9 value can only be there if the build applied it.
  EXPECT_EQ(Pei.Tokens[1].Value, Input.Tokens[3].SkuValues.at(9));  // P64
  EXPECT_EQ(Get64(Images.Pei, 0x18), 9u);
}

TEST(ImageRoundTrip, TokenMapIsStable) {
  BuiltImages Images = BuildImages(ParseDescription(Everything, "everything"));
  std::string Map = FormatTokenMap(ParseDescription(Everything, "everything"), Images);
  // The inner find stops at the first line end and the outer one at the second, so the comparison
  // covers the heading and the first token row.
  EXPECT_EQ(Map.substr(0, Map.find('\n', Map.find('\n') + 1) + 1),
            "# number image position kind type size ex name\n"
            "    1 pei     0 data       uint8       1 -          gA.P8\n");
  EXPECT_NE(Map.find("   10 dxe     5 vpd        pointer    20 0x00000005 gB.DVpd\n"), std::string::npos) << Map;
}

TEST(ImageDump, NamesEachInconsistencyWithItsOffset) {
  BuiltImages Images = BuildImages(ParseDescription(Everything, "everything"));
  uint32_t ExTable = Get32(Images.Dxe, 0x2C);
  // Records start at the image size rounded up to 8: 0x123 would give 0x128.
  uint32_t FirstRecord = (Get32(Images.Dxe, 0x14) + 7) & ~7u;
  struct Case {
    const char *Name;
    size_t At;
    uint32_t Value;
    // Number of bytes of Value to write, lowest first on a little-endian host: 7 with width 2
    // writes 07 00.
    unsigned Width;
    uint64_t IssueOffset;
    const char *Message;
  } Cases[] = {
      {"ex count", 0x46, 7, 2, 0x46, "ExEntryCount 7 exceeds TokenCount 6"},
      {"word table", 0x28, 0xFFFF0, 4, 0x28, "token word table at 0xFFFF0 of 24 bytes ends beyond"},
      {"guid index", ExTable + 6, 9, 2, ExTable + 6, "GuidIndex 9 is not below GuidCount 2"},
      {"token number", ExTable + 4, 0, 2, ExTable + 4, "TokenNumber 0 is not a valid global token number"},
      {"record size", FirstRecord + 16, 0x7000, 4, FirstRecord + 16, "record of 28672 bytes overruns"},
      {"patch offset", FirstRecord + 20, 0x00FFFFF0, 4, FirstRecord + 20, "patch offset 0xFFFFF0 lies outside"},
      {"signature", 0, 0, 1, 0, "ImageGuid is not the database signature"},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    Bytes Broken = Images.Dxe;
    memcpy(&Broken[Item.At], &Item.Value, Item.Width);
    DumpContext Context;
    // The PEI image is not dumped here, so its token count is supplied: P8, PStr, PHii and P64
    // make 4.
    Context.PeiTokenCount = 4;
    DumpReport Report = DumpImage(Broken, "dxe.bin", Context);
    bool Found = false;
    for (const DumpIssue &Issue : Report.Issues) {
      // Offset and words must match in the same issue; further issues caused by the same damage
      // are accepted.
      Found = Found || (Issue.Offset == Item.IssueOffset && Issue.Message.find(Item.Message) != std::string::npos);
    }
    EXPECT_TRUE(Found) << Report.Text;
  }
  // A truncated file is reported, not read past.
  DumpContext Context;
  DumpReport Short = DumpImage(Bytes(Images.Dxe.begin(), Images.Dxe.begin() + 100), "short.bin", Context);
  EXPECT_FALSE(Short.Issues.empty());
  EXPECT_NE(Short.Text.find("issues: "), std::string::npos);
}

}  // namespace

namespace {

TEST(ImageDump, DecodesCorruptedFilesWithoutReadingPastThem) {
  // Random byte corruptions and truncations: the dump always completes and ends with its
  // issue count (the sanitizer build checks every access).
  const BuiltImages Clean = BuildImages(ParseDescription(Everything, "everything"));
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  uint64_t Seed = 7;
  auto Next = [&Seed]() {
    // The multiplication wraps modulo 2^64, which is defined for unsigned types. The shift keeps
    // the top 31 bits, since the low bits of such a generator repeat after short periods.
    Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(Seed >> 33);
  };
  for (int Round = 0; Round < 600; Round++) {
    BuiltImages Images = Clean;
    for (Bytes *File : {&Images.Pei, &Images.Dxe, &Images.PeiPatches}) {
      // C++17 evaluates the right side first, so the first number drawn is the byte and the second
      // its position. Positions may coincide, leaving fewer than three changed bytes.
      for (int Count = 0; Count < 3; Count++) (*File)[Next() % File->size()] = (uint8_t)Next();
      // Rounds 0, 7, 14 and so on also cut the file. The new length runs from 0 to one less than
      // the old, so an empty file can occur.
      if (Round % 7 == 0) File->resize(Next() % File->size());
    }
    DumpContext Context;
    for (const Bytes *File : {&Images.Pei, &Images.Dxe, &Images.PeiPatches}) {
      DumpReport Report = DumpImage(*File, "file", Context);
      ASSERT_NE(Report.Text.find("issues: "), std::string::npos);
    }
  }
}

}  // namespace
