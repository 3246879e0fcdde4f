/*
 * Feeds description texts to the parser and, in most tests, on to the image builder, then checks
 * the errors, parsed values or warnings that come out. Texts are put together from the shared
 * Space header and token snippets, so the line numbers in expected messages depend on the exact
 * line layout of those pieces. Messages are matched as substrings, which lets a case pin the file
 * and line prefix or leave it out. The last test runs the sample description through the same path
 * and expects no warnings.
 */
#include <gtest/gtest.h>

#include "tools/configdb-image/DescriptionParser.h"
#include "tools/configdb-image/ImageBuilder.h"

using namespace configdb_image;

namespace {

const std::string Space = R"(
[[spaces]]
name = "gA"
guid = "11111111-2222-3333-4444-555555555555"
)";

std::string TokenText(const std::string &Fields) {
  return "[[tokens]]\nname = \"T\"\nspace = \"gA\"\nimage = \"dxe\"\n" + Fields + "\n";
}

// The message of the error that building Text raises, or "" when it builds.
std::string ErrorOf(const std::string &Text) {
  try {
    // Parsing and building share one try block, since a fault may be raised by either step. The
    // file name only labels messages; nothing is read from disk.
    BuildImages(ParseDescription(Text, "board.toml"));
  } catch (const DescriptionError &Error) {
    // Only DescriptionError is turned into text. Another exception type escapes and fails the
    // test.
    return Error.what();
  }
  return "";
}

TEST(DescriptionParser, NamesTheFieldAtFault) {
  // Message needs only the part of the error that matters. Text lengths count the terminator, so
  // "abc" takes 4 bytes and exceeds a max_size of 2. The HII case ends at 65533 + 4 = 65537, past
  // what 16 bits can hold. For duplicates the later entry is blamed, as in skus[1] or tokens[1].
  // Top-level keys such as skus stand before Space because in TOML a key after a table header
  // belongs to that table.
  struct Case {
    std::string Text;
    std::string Message;
  } Cases[] = {
      {Space + TokenText("type = \"uint8\"\ndefault = 300"),
       "board.toml:10: tokens[0].default: value 300 does not fit UINT8"},
      {Space + TokenText("type = \"uint16\"\ndefault = -1"), "tokens[0].default: value -1 does not fit UINT16"},
      {Space + TokenText("type = \"uint64\"\ndefault = -5"), "tokens[0].default: value -5 does not fit UINT64"},
      {Space + TokenText("type = \"uint64\"\ndefault = \"0x1FFFFFFFFFFFFFFFF\""),
       "tokens[0].default: '0x1FFFFFFFFFFFFFFFF' is not an unsigned number"},
      {Space + TokenText("type = \"uint32\"\ndefault = \"0x100000000\""),
       "tokens[0].default: value 0x100000000 does not fit UINT32"},
      {Space + TokenText("type = \"uint3\""),
       "tokens[0].type: 'uint3' is not one of uint8, uint16, uint32, uint64, bool, pointer"},
      {Space + TokenText("type = \"uint8\"\ndefualt = 1"), "tokens[0].defualt: unknown field"},
      {Space + "[[tokens]]\nname = \"T\"\nspace = \"gZ\"\nimage = \"dxe\"\ntype = \"uint8\"\n",
       "tokens[0].space: no token space named 'gZ' in [[spaces]]"},
      {Space + TokenText("type = \"uint8\"\nimage2 = 1"), "tokens[0].image2: unknown field"},
      {Space + "[[tokens]]\nname = \"T\"\nspace = \"gA\"\ntype = \"uint8\"\n", "tokens[0].image: missing"},
      {Space + TokenText("kind = \"string\"\ntype = \"uint32\""),
       "tokens[0].type: a string token must have type \"pointer\""},
      {Space + TokenText("type = \"pointer\"\nmax_size = 2\ndefault = \"abc\""),
       "tokens[0].default: value of 4 bytes exceeds max_size 2"},
      {Space + TokenText("type = \"pointer\""),
       "tokens[0].max_size: a pointer token needs max_size or a non-empty default"},
      {Space + TokenText("type = \"uint8\"\nmax_size = 4"), "tokens[0].max_size: only pointer tokens have a max_size"},
      {Space + TokenText("type = \"pointer\"\ndefault = [1, 256]"),
       "tokens[0].default[1]: value 256 does not fit a byte"},
      {Space + TokenText("kind = \"vpd\"\ntype = \"uint8\"\ndefault = 1\nvpd_offset = 0"),
       "tokens[0].default: a VPD token's value lives in the VPD region; it takes no default"},
      {Space + TokenText("kind = \"vpd\"\ntype = \"uint8\""), "tokens[0].vpd_offset: missing"},
      {Space + TokenText("kind = \"hii\"\ntype = \"uint8\""), "tokens[0].hii: an HII token needs a table"},
      {Space + TokenText("kind = \"hii\"\ntype = \"uint8\"\nhii = { variable = \"V\", guid = \"nope\", offset = 0 }"),
       "tokens[0].hii.guid: 'nope' is not a GUID in registry format"},
      {Space + TokenText("kind = \"hii\"\ntype = \"uint32\"\nhii = { variable = \"V\", guid = "
                         "\"11111111-2222-3333-4444-555555555555\", offset = 65533 }"),
       "tokens[0].hii: offset + size exceeds the 16-bit variable offset"},
      {Space + TokenText("type = \"uint8\"\nsku = { 3 = 1 }"), "tokens[0].sku.3: SKU 3 is not in skus"},
      {"skus = [3]\n" + Space + TokenText("type = \"uint8\"\nsku = { 3 = 256 }"),
       "tokens[0].sku.3: value 256 does not fit UINT8"},
      {"skus = [3]\n" + Space + TokenText("type = \"uint8\"\nsku = { x = 1 }"),
       "tokens[0].sku.x: a SKU id must be a non-zero number"},
      {"skus = [3, 3]\n", "skus[1]: SKU 3 is listed twice"},
      {"skus = [0]\n", "skus[0]: a SKU id must be a non-zero number"},
      {"active_sku = 4\n", "active_sku: SKU 4 is not in skus"},
      {Space + Space, "spaces[1].name: token space 'gA' is defined twice"},
      {Space + "[[spaces]]\nname = \"gB\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
       "spaces[1].guid: 11111111-2222-3333-4444-555555555555 is already the GUID of token space 'gA'"},
      {"[[spaces]]\nname = \"gA\"\nguid = \"1-2-3\"\n", "spaces[0].guid: '1-2-3' is not a GUID in registry format"},
      {Space + TokenText("type = \"uint8\"") + TokenText("type = \"uint8\""),
       "board.toml:10: tokens[1].name: token gA.T is defined twice"},
      {Space + TokenText("type = \"uint8\"\nex = 1") +
           "[[tokens]]\nname = \"U\"\nspace = \"gA\"\nimage = \"dxe\"\ntype = \"uint8\"\nex = 1\n",
       "tokens[1].ex: Ex number 1 is used twice in space gA of the dxe image"},
      {"tokens = 3\n", "tokens: expected an array of tables ([[tokens]])"},
      {"include_names = 1\n", "include_names: expected true or false"},
      {"[[tokens]\n", "board.toml:1:"},
      // Ex number 0 starts and ends a space's walk: a token with it made the walk cycle.
      {Space + TokenText("type = \"uint8\"\nex = 0"), "board.toml:10: tokens[0].ex: Ex token number 0 starts and ends"},
      // Names the token map splits at white space and at the first dot.
      {Space + "[[tokens]]\nname = \"My Token\"\nspace = \"gA\"\nimage = \"dxe\"\ntype = \"uint8\"\n",
       "board.toml:6: tokens[0].name: the token name has the character 0x20"},
      {Space + "[[tokens]]\nname = \"T\\u0000x\"\nspace = \"gA\"\nimage = \"dxe\"\ntype = \"uint8\"\n",
       "tokens[0].name: the token name has the character 0x00"},
      {"[[spaces]]\nname = \"g.A\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
       "board.toml:2: spaces[0].name: the space name has a '.'"},
      {"[[spaces]]\nname = \"g\tA\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
       "spaces[0].name: the space name has the character 0x09"},
      // Without max_size the capacity is the default's length: 70,001 bytes read as 4465.
      {Space + TokenText("type = \"pointer\"\ndefault = \"" + std::string(70000, 'x') + "\""),
       "tokens[0].default: value of 70001 bytes exceeds the 65535 bytes a pointer token can hold"},
  };
  for (const Case &Item : Cases) {
    // Prints the whole description when a check fails, which identifies the case, as the table
    // entries have no names.
    SCOPED_TRACE(Item.Text);
    std::string Message = ErrorOf(Item.Text);
    // A text that wrongly builds gives an empty message, in which no expected text is found, so
    // the case fails instead of passing unnoticed.
    EXPECT_NE(Message.find(Item.Message), std::string::npos) << Message;
  }
}

// Covers the accepted spellings in a single text: hexadecimal and decimal numbers, a number as a
// SKU key, a boolean, a UCS-2 string, and an HII binding written as a subtable. It stops after
// parsing, so no image is built from it.
TEST(DescriptionParser, ReadsEveryValueForm) {
  Description Parsed =
      ParseDescription("skus = [0x10]\nactive_sku = 16\ninclude_names = false\n" + Space +
                           TokenText("type = \"bool\"\ndefault = true\nsku = { 0x10 = 2 }") +
                           "[[tokens]]\nname = \"S\"\nspace = \"gA\"\nimage = \"pei\"\nkind = \"hii-string\"\n"
                           "type = \"pointer\"\nmax_size = 8\ndefault = { ucs2 = \"\u00e9A\" }\n"
                           "[tokens.hii]\nvariable = \"Var\"\nguid = \"11111111-2222-3333-4444-555555555555\"\n"
                           "offset = 2\nattributes = 3\nlock = true\n",
                       "inline");
  // The checks below index both tokens, so a wrong count has to end the test here.
  ASSERT_EQ(Parsed.Tokens.size(), 2u);
  EXPECT_FALSE(Parsed.IncludeNames);
  // 0x10 in the list and 16 in active_sku must be read as the same SKU.
  EXPECT_EQ(Parsed.Skus, (std::vector<uint64_t>{16}));
  EXPECT_EQ(Parsed.ActiveSku, 16u);
  EXPECT_EQ(Parsed.Tokens[0].Default, (Bytes{1}));
  // The key 0x10 is stored as the number 16, and the value 2 of a bool token is kept as given, not
  // reduced to 1.
  EXPECT_EQ(Parsed.Tokens[0].SkuValues.at(16), (Bytes{2}));
  const Token &S = Parsed.Tokens[1];
  EXPECT_EQ(S.Image, Phase::Pei);
  EXPECT_EQ(S.Kind, StorageKind::HiiString);
  // Two characters and a terminator, two bytes each with the low byte first: E9 00, 41 00, 00 00.
  // The value is not padded to max_size, so it has 6 bytes while MaxSize stays 8.
  EXPECT_EQ(S.Default, (Bytes{0xE9, 0, 'A', 0, 0, 0}));
  EXPECT_EQ(S.MaxSize, 8u);
  // The [tokens.hii] header attaches to the token table opened last, so the binding belongs to S
  // and not to T.
  EXPECT_EQ(S.Hii.VariableName, u"Var");
  EXPECT_EQ(S.Hii.Offset, 2u);
  EXPECT_EQ(S.Hii.Attributes, 3u);
  EXPECT_TRUE(S.Hii.Lock);
}

// An image too large for its limit names what makes it so: 20,000 SKUs were blamed on
// "tokens" though one token was described.
TEST(DescriptionParser, AnOversizedImageBlamesWhatFillsIt) {
  std::string ManySkus = "skus = [";
  // Builds the list 1, 2, ... 20000 without a 0 or a repeat, as either would be refused before the
  // size is looked at. The last number closes the bracket.
  for (int Sku = 1; Sku <= 20000; Sku++) ManySkus += std::to_string(Sku) + (Sku < 20000 ? ", " : "]\n");
  std::string ManyTokens;
  for (int Index = 0; Index < 2000; Index++) {
    // The index keeps the names distinct, since a repeated name is an error of its own. Each value
    // takes 41 bytes with its terminator, so 2000 of them come to 82,000 bytes, above the 65,504
    // limit even before any other data.
    ManyTokens += "[[tokens]]\nname = \"T" + std::to_string(Index) +
                  "\"\nspace = \"gA\"\nimage = \"pei\"\n"
                  "type = \"pointer\"\ndefault = \"" +
                  std::string(40, 'x') + "\"\n";
  }
  // The first two cases check two parts of the same message, and 160008 is 20000 * 8 + 8. Their
  // only token is a DXE one, yet the PEI image is the one that overflows, because the SKUs take
  // room there without any PEI token.
  struct Case {
    std::string Text;
    std::string Message;
  } Cases[] = {
      {ManySkus + Space + TokenText("type = \"uint8\""), "skus: the PEI image needs 16"},
      {ManySkus + Space + TokenText("type = \"uint8\""),
       "160008 of them for the 20000 SKUs; at most 65504 a HOB carries"},
      {Space + ManyTokens, "tokens: the PEI image needs"},
  };
  for (const Case &Item : Cases) {
    std::string Message = ErrorOf(Item.Text);
    EXPECT_NE(Message.find(Item.Message), std::string::npos) << Message;
  }
}

// Layouts that build but that the driver serves differently from what each token says
// are named on a warning; an image is still built.
TEST(DescriptionParser, WarnsOfRiskyLayouts) {
  // Every token made here is bound to variable V under one GUID, so two of them always share a
  // variable. Binding goes inside the inline table and supplies the offset and, where needed, the
  // attributes or lock.
  auto Hii = [](const std::string &Name, const std::string &Image, const std::string &Type,
                const std::string &Binding) {
    return "[[tokens]]\nname = \"" + Name + "\"\nspace = \"gA\"\nimage = \"" + Image + "\"\nkind = \"hii\"\ntype = \"" +
           Type + "\"\nhii = { variable = \"V\", guid = \"11111111-2222-3333-4444-555555555555\", " + Binding + " }\n";
  };
  // Space and Ex number are fixed, so a pair differs only in name and image. The pair must lie in
  // different images, since a repeat within one image is an error and not a warning.
  auto Ex = [](const std::string &Name, const std::string &Image) {
    return "[[tokens]]\nname = \"" + Name + "\"\nspace = \"gA\"\nimage = \"" + Image + "\"\ntype = \"uint8\"\nex = 7\n";
  };
  // A uint32 at offset 0 covers bytes 0..3. A uint16 at offset 4 is clear of it and gives no
  // warning, while one at offset 3 covers 3..4 and shares byte 3, even though it is in the other
  // image. In the Ex pairs the DXE token is the one warned about, whichever is described first.
  struct Case {
    std::string Text;
    std::vector<std::string> Warnings;
  } Cases[] = {
      {Hii("A", "dxe", "uint32", "offset = 0") + Hii("B", "dxe", "uint16", "offset = 4"), {}},
      {Hii("A", "dxe", "uint32", "offset = 0") + Hii("B", "pei", "uint16", "offset = 3"),
       {"board.toml:12: tokens[1].hii.offset: bytes 3..4 of variable V 11111111-2222-3333-4444-555555555555 overlap "
        "those of tokens[0] (gA.A)"}},
      {Hii("A", "dxe", "uint8", "offset = 0, attributes = 7") + Hii("B", "dxe", "uint8", "offset = 1, attributes = 3"),
       {"tokens[1].hii.attributes: variable V 11111111-2222-3333-4444-555555555555 has attributes 7 in tokens[0] "
        "(gA.A)"}},
      {Hii("A", "dxe", "uint8", "offset = 0, lock = true") + Hii("B", "dxe", "uint8", "offset = 1"),
       {"tokens[1].hii.lock: variable V 11111111-2222-3333-4444-555555555555 is locked by tokens[0] (gA.A)"}},
      {Ex("A", "pei") + Ex("B", "dxe"),
       {"tokens[1].ex: (gA, 7) reaches the PEI token tokens[0] (A); this DXE token is reachable by its global number "
        "only"}},
      {Ex("A", "dxe") + Ex("B", "pei"), {"tokens[0].ex: (gA, 7) reaches the PEI token tokens[1] (B)"}},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Text);
    BuiltImages Images = BuildImages(ParseDescription(Space + Item.Text, "board.toml"));
    // The exact count catches surplus warnings, including in the case that expects none, and keeps
    // the indexing below within the list. Warnings are then compared in order.
    ASSERT_EQ(Images.Warnings.size(), Item.Warnings.size());
    for (size_t Index = 0; Index < Item.Warnings.size(); Index++) {
      EXPECT_NE(Images.Warnings[Index].find(Item.Warnings[Index]), std::string::npos) << Images.Warnings[Index];
    }
  }
}

TEST(DescriptionParser, TheSampleBuilds) {
  Description Sample = ReadDescriptionFile(SAMPLE_DESCRIPTION);
  BuiltImages Images = BuildImages(Sample);
  // The token map must have one entry for each described token, whichever image it went to.
  EXPECT_EQ(Images.Map.size(), Sample.Tokens.size());
  EXPECT_EQ(Images.Warnings, std::vector<std::string>{});
  EXPECT_EQ(Sample.Skus.size(), 2u);
  // Every kind appears in both images.
  for (Phase Image : {Phase::Pei, Phase::Dxe}) {
    for (StorageKind Kind : {StorageKind::Data, StorageKind::String, StorageKind::Vpd, StorageKind::Hii}) {
      bool Found = false;
      // Accumulates over all tokens, so one token with this image and kind is enough.
      for (const Token &Item : Sample.Tokens) Found = Found || (Item.Image == Image && Item.Kind == Kind);
      EXPECT_TRUE(Found) << KindName(Kind);
    }
  }
}

}  // namespace
