// The short paths of the reads and lookups against the general ones: the data-token read
// of the Get members against ReadTokenValue, the bisected Ex lookups and walk of an
// ascending Ex table and the lookups through the sorted index of any other table against
// the scan of the table, and the pointer-class sizes, reads and writes through the size
// pair index against the count of the pointer tokens before each. All run on
// builder-made databases of every kind, with the Ex table in each order the builder can
// write and shuffled; the scanned results are also checked against the Ex tables as
// built, and an index broken on purpose must change them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <vector>

#include "configdb/services/SkuSelection.h"
#include "configdb/services/TokenEnumeration.h"
#include "configdb/services/TokenRead.h"
#include "configdb/services/TokenWrite.h"
#include "tests/configdb/database/TestDatabase.h"

using namespace testdb;
using configdb_image::ExTableOrder;
using emulated::Current;

namespace {

// The standard tokens and Ex tokens of both spaces in both images whose numbers jump
// about in token order, so that only the ascending table is ordered, with numbers at
// the top of the 32-bit range.
std::string MixedDescription() {
  std::string Text = std::string("skus = [5, 6]\n") + Spaces + Tokens;
  const uint32_t Numbers[] = {0x40, 0x11, 0xFFFFFFFF, 0x23, 0x80000000, 0x05, 0x31, 0x12, 0x7FFFFFFF, 0x22};
  for (size_t Index = 0; Index < std::size(Numbers); Index++) {
    Text += "[[tokens]]\nname = \"Mixed" + std::to_string(Index) + "\"\nspace = \"" + (Index % 2 ? "gA" : "gB") +
            "\"\nimage = \"" + (Index % 3 == 0 ? "pei" : "dxe") + "\"\nex = " + std::to_string(Numbers[Index]) +
            "\ntype = \"uint32\"\ndefault = " + std::to_string(0x1000 + Index) + "\n";
  }
  return Text;
}

BuiltImages BuildMixed(ExTableOrder Order) {
  configdb_image::Description Desc = configdb_image::ParseDescription(MixedDescription(), "test");
  Desc.ExOrder = Order;
  return configdb_image::BuildImages(Desc);
}

// Two more token spaces, so that a shuffled table interleaves four.
const EFI_GUID SpaceC = {0xC0C0C0C0, 0x0C0C, 0x0C0C, {0xC0, 0xC0, 0, 0, 0, 0, 0, 0x0C}};
const EFI_GUID SpaceD = {0xD0D0D0D0, 0x0D0D, 0x0D0D, {0xD0, 0xD0, 0, 0, 0, 0, 0, 0x0D}};

// The standard tokens and 48 Ex tokens of four spaces in both images, each number in
// every space, every fourth a pointer token whose size SKU 5 changes.
std::string FourSpacesDescription() {
  std::string Text = std::string("skus = [5, 6]\n") + Spaces +
                     "[[spaces]]\nname = \"gC\"\nguid = \"C0C0C0C0-0C0C-0C0C-C0C0-00000000000C\"\n"
                     "[[spaces]]\nname = \"gD\"\nguid = \"D0D0D0D0-0D0D-0D0D-D0D0-00000000000D\"\n" +
                     Tokens;
  const char *const Names[] = {"gA", "gB", "gC", "gD"};
  for (unsigned Index = 0; Index < 48; Index++) {
    unsigned Number = Index / 4 == 11 ? 0xFFFFFFFF : 0x100 + 3 * (Index / 4);
    Text += "[[tokens]]\nname = \"Four" + std::to_string(Index) + "\"\nspace = \"" + Names[Index % 4] +
            "\"\nimage = \"" + (Index % 3 == 0 ? "pei" : "dxe") + "\"\nex = " + std::to_string(Number) + "\n";
    if (Index % 4 == 3) {
      Text += "type = \"pointer\"\nmax_size = 6\ndefault = [" + std::to_string(Index) + "]\nsku = { 5 = [1, 2, 3] }\n";
    } else {
      Text += "type = \"uint32\"\ndefault = " + std::to_string(0x2000 + Index) + "\n";
    }
  }
  return Text;
}

// Image with the entries of its Ex table in a seeded random order, which no order of
// the builder gives.
void ShuffleExTable(Bytes &Image, unsigned Seed) {
  uint32_t Offset = Get32(Image, OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset));
  uint16_t Count;
  memcpy(&Count, &Image[OFFSET_OF(PCD_DB_IMAGE, ExEntryCount)], sizeof(Count));
  std::vector<uint64_t> Entries(Count);
  memcpy(Entries.data(), &Image[Offset], 8 * Entries.size());
  std::shuffle(Entries.begin(), Entries.end(), std::mt19937(Seed));
  memcpy(&Image[Offset], Entries.data(), 8 * Entries.size());
}

BuiltImages Shuffled(BuiltImages Images, unsigned Seed) {
  ShuffleExTable(Images.Pei, Seed);
  ShuffleExTable(Images.Dxe, Seed + 1);
  return Images;
}

// The database's Ex lookups set to the scan of the table, and back as assembly left them.
struct ScannedExTables {
  ScannedExTables() {
    for (PCD_IMAGE_VIEW *View : {&PeiView(), &DxeView()}) {
      Saved.push_back({View->ExTableAscending, View->ExIndex});
      View->ExTableAscending = FALSE;
      View->ExIndex = nullptr;
    }
  }
  ~ScannedExTables() {
    PeiView().ExTableAscending = Saved[0].first;
    PeiView().ExIndex = Saved[0].second;
    DxeView().ExTableAscending = Saved[1].first;
    DxeView().ExIndex = Saved[1].second;
  }
  std::vector<std::pair<BOOLEAN, UINT64 *>> Saved;
};

void StartOn(const BuiltImages &Images) {
  emulated::LoadImages(Images);
  // The HII reads find variables, so that the general path copies from them too.
  emulated::SetVariable(u"Setup", VendorV, {1, 2, 3, 4, 5, 6, 7, 8});
  emulated::SetVariable(u"Lang", VendorV, {'x', 'y', 0, 0});
  ASSERT_EQ(Current.Start(), EFI_SUCCESS);
  TokenSpacesBuilt = FALSE;  // a new database in the same process
}

// A GUID as comparable bytes.
using GuidKey = std::array<uint8_t, sizeof(EFI_GUID)>;
GuidKey KeyOf(const EFI_GUID &Guid) {
  GuidKey Key;
  memcpy(Key.data(), &Guid, sizeof(Guid));
  return Key;
}

// One Ex table entry as the image holds it, and the GUID its index names.
struct ExRow {
  uint32_t Number;
  GuidKey Space;
};

std::vector<ExRow> ExRows(const Bytes &Image) {
  const PCD_DB_IMAGE *Header = (const PCD_DB_IMAGE *)Image.data();
  std::vector<ExRow> Rows;
  for (uint32_t Index = 0; Index < Header->ExEntryCount; Index++) {
    EX_TOKEN_ENTRY Entry;
    memcpy(&Entry, &Image[Header->ExEntryTableOffset + 8 * Index], sizeof(Entry));
    ExRow Row{Entry.ExTokenNumber, {}};
    memcpy(Row.Space.data(), &Image[Header->GuidListOffset + 16 * Entry.GuidIndex], sizeof(EFI_GUID));
    Rows.push_back(Row);
  }
  return Rows;
}

// Every walk result: per token space in the order GetNextTokenSpace gives them, the Ex
// numbers GetNextToken yields from 0 to the end.
using Walk = std::vector<std::pair<GuidKey, std::vector<UINTN>>>;

Walk WalkEverySpace() {
  Walk Out;
  const EFI_GUID *Space = nullptr;
  while (GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    std::vector<UINTN> Numbers;
    UINTN Token = 0;
    while (GetNextToken(Space, &Token) == EFI_SUCCESS && Numbers.size() <= 64) Numbers.push_back(Token);
    EXPECT_EQ(Token, 0u) << "a walk ends at 0";
    Out.push_back({KeyOf(*Space), Numbers});
  }
  return Out;
}

// The walk that the Ex tables as built call for: spaces in order of first appearance,
// PEI table first; each space's PEI numbers in table order, then its DXE numbers in
// table order but for the pairs the PEI image holds.
Walk WalkOfTables(const BuiltImages &Images) {
  std::vector<ExRow> Pei = ExRows(Images.Pei), Dxe = ExRows(Images.Dxe);
  Walk Out;
  for (const std::vector<ExRow> *Table : {&Pei, &Dxe}) {
    for (const ExRow &Row : *Table) {
      bool Known = false;
      for (auto &Space : Out) Known = Known || Space.first == Row.Space;
      if (!Known) Out.push_back({Row.Space, {}});
    }
  }
  for (auto &[Space, Numbers] : Out) {
    for (const ExRow &Row : Pei) {
      if (Row.Space == Space) Numbers.push_back(Row.Number);
    }
    for (const ExRow &Row : Dxe) {
      bool InPei = false;
      for (const ExRow &Other : Pei) InPei = InPei || (Other.Space == Space && Other.Number == Row.Number);
      if (Row.Space == Space && !InPei) Numbers.push_back(Row.Number);
    }
  }
  return Out;
}

// The (GUID, number) pairs the lookups are asked about, in an order of their own: every
// entry's number, its neighbours and 0, in both spaces, in a GUID that is only an HII
// vendor and in an unknown one, and each number with bit 32 set.
std::set<std::pair<GuidKey, UINTN>> Probes(const BuiltImages &Images) {
  std::set<std::pair<GuidKey, UINTN>> Out;
  const EFI_GUID Unknown = {0x0BADF00D, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  for (const Bytes *Image : {&Images.Pei, &Images.Dxe}) {
    for (const ExRow &Row : ExRows(*Image)) {
      for (UINTN Number : {(UINTN)Row.Number, (UINTN)Row.Number + 1, (UINTN)Row.Number - 1, (UINTN)0,
                           (UINTN)Row.Number | ((UINTN)1 << 32)}) {
        for (const EFI_GUID &Space : {SpaceA, SpaceB, SpaceC, SpaceD, VendorV, Unknown}) {
          Out.insert({KeyOf(Space), Number});
        }
      }
    }
  }
  return Out;
}

// Every lookup and walk step result for the probes.
struct ExResults {
  std::vector<UINTN> Found;                         // FindExToken
  std::vector<UINT32> Read;                         // Get32InSpace, the full number
  std::vector<std::pair<EFI_STATUS, UINTN>> Steps;  // GetNextToken from the number
  Walk Walked;
  bool operator==(const ExResults &) const = default;
};

ExResults ExLookups(const std::set<std::pair<GuidKey, UINTN>> &Asked) {
  ExResults Out;
  for (const auto &[Key, Number] : Asked) {
    EFI_GUID Space;
    memcpy(&Space, Key.data(), sizeof(Space));
    Out.Found.push_back(FindExToken(&Space, (UINT32)Number));
    Out.Read.push_back(Get32InSpace(&Space, Number));
    UINTN Token = Number;
    EFI_STATUS Status = GetNextToken(&Space, &Token);
    Out.Steps.push_back({Status, Token});
  }
  Out.Walked = WalkEverySpace();
  return Out;
}

TEST(FastPathsMatchGeneralPaths, DataTokenReadsOfEveryTokenAndWidth) {
  StartOn(BuildMixed(ExTableOrder::Ascending));
  std::set<UINT32> Kinds;
  for (UINTN Token = 0; Token <= Database.TotalTokenCount + 1; Token++) {
    if (IsValidTokenNumber(Token)) {
      Kinds.insert(TokenKind(TokenWord(Token)));
      // A VPD value lies at a platform address that the host does not map.
      if (TokenKind(TokenWord(Token)) == TOKEN_KIND_VPD) continue;
    }
    SCOPED_TRACE(Token);
    EXPECT_EQ(Get8(Token), (UINT8)ReadTokenValue(Token, 1));
    EXPECT_EQ(GetBool(Token), (BOOLEAN)ReadTokenValue(Token, 1));
    EXPECT_EQ(Get16(Token), (UINT16)ReadTokenValue(Token, 2));
    EXPECT_EQ(Get32(Token), (UINT32)ReadTokenValue(Token, 4));
    EXPECT_EQ(Get64(Token), ReadTokenValue(Token, 8));
  }
  EXPECT_EQ(Kinds, (std::set<UINT32>{TOKEN_KIND_DATA, TOKEN_KIND_STRING, TOKEN_KIND_VPD, TOKEN_KIND_HII,
                                     TOKEN_KIND_HII_STRING}));
  EXPECT_TRUE(Current.Failures().empty());
}

TEST(FastPathsMatchGeneralPaths, ExLookupsAndWalkInEveryTableOrder) {
  const BuiltImages FourSpaces = Build(FourSpacesDescription());
  const struct {
    const char *Name;
    BuiltImages Images;
    bool Ordered;
  } Cases[] = {
      {"ascending", BuildMixed(ExTableOrder::Ascending), true},
      {"token order", BuildMixed(ExTableOrder::TokenOrder), false},
      {"reverse token order", BuildMixed(ExTableOrder::ReverseTokenOrder), false},
      {"shuffled", Shuffled(BuildMixed(ExTableOrder::Ascending), 1), false},
      {"four spaces, ascending", FourSpaces, true},
      {"four spaces, shuffled", Shuffled(FourSpaces, 2), false},
      {"four spaces, shuffled again", Shuffled(FourSpaces, 4), false},
  };
  ExResults Ascending;
  for (const auto &[Name, Images, Ordered] : Cases) {
    SCOPED_TRACE(Name);
    StartOn(Images);
    // An ascending table is bisected in place; any other has its index.
    for (PCD_IMAGE_VIEW *View : {&PeiView(), &DxeView()}) {
      ASSERT_EQ(View->ExTableAscending, Ordered);
      ASSERT_EQ(View->ExIndex != nullptr, !Ordered);
    }
    std::set<std::pair<GuidKey, UINTN>> Asked = Probes(Images);
    ExResults AsBuilt = ExLookups(Asked);
    EXPECT_EQ(AsBuilt.Walked, WalkOfTables(Images));
    {
      // The same database on the scan: what bisection finds, the scan finds.
      ScannedExTables Scan;
      EXPECT_EQ(ExLookups(Asked), AsBuilt);
    }
    // Token numbering does not depend on the table's order, so neither do the lookups.
    if (Ordered) {
      Ascending = AsBuilt;
    } else {
      EXPECT_EQ(AsBuilt.Found, Ascending.Found);
      EXPECT_EQ(AsBuilt.Read, Ascending.Read);
    }
    EXPECT_TRUE(Current.Failures().empty());
  }
}

// The differential check above catches an index that is wrong in any of these ways. (A
// record's pair is never the answer: the lookup compares the entry it leads to.)
TEST(FastPathsMatchGeneralPaths, ABrokenExIndexChangesTheLookups) {
  const BuiltImages Images = Shuffled(Build(FourSpacesDescription()), 2);
  const struct {
    const char *Name;
    std::function<void(std::vector<UINT64> &)> Break;
  } Rows[] = {
      {"two records swapped", [](std::vector<UINT64> &Index) { std::swap(Index[5], Index[6]); }},
      {"a position off by one", [](std::vector<UINT64> &Index) { Index[9] ^= 1; }},
      {"a record replaced by its neighbour", [](std::vector<UINT64> &Index) { Index[12] = Index[13]; }},
      {"the last record a copy of the first", [](std::vector<UINT64> &Index) { Index.back() = Index.front(); }},
  };
  for (const auto &[Name, Break] : Rows) {
    SCOPED_TRACE(Name);
    StartOn(Images);
    std::set<std::pair<GuidKey, UINTN>> Asked = Probes(Images);
    ExResults Scanned;
    {
      ScannedExTables Scan;
      Scanned = ExLookups(Asked);
    }
    ASSERT_EQ(ExLookups(Asked), Scanned);
    for (PCD_IMAGE_VIEW *View : {&PeiView(), &DxeView()}) {
      SCOPED_TRACE(View == &PeiView() ? "pei" : "dxe");
      ASSERT_NE(View->ExIndex, nullptr);
      std::vector<UINT64> Broken(View->ExIndex, View->ExIndex + View->Image->ExEntryCount);
      Break(Broken);
      UINT64 *Kept = View->ExIndex;
      View->ExIndex = Broken.data();
      EXPECT_NE(ExLookups(Asked), Scanned);
      View->ExIndex = Kept;
    }
  }
}

// Pointer-class tokens of every storage kind the write path stores, in both images, Ex
// and not, among the mixed tokens (so that the count before each differs), with sizes
// that the SKUs change.
std::string PointerDescription(unsigned ActiveSku) {
  return "active_sku = " + std::to_string(ActiveSku) + "\n" + MixedDescription() + PeiBufferToken + R"(
sku = { 5 = [9, 9, 9, 9, 9], 6 = [7] }
[[tokens]]
name = "PeiExString"
space = "gB"
image = "pei"
ex = 0x90
kind = "string"
type = "pointer"
max_size = 10
default = "pei"
sku = { 6 = "longer" }
[[tokens]]
name = "DxeExBuffer"
space = "gA"
image = "dxe"
ex = 0x91
type = "pointer"
max_size = 6
default = [4, 5]
sku = { 5 = [1, 2, 3, 4, 5, 6] }
[[tokens]]
name = "DxeExHii"
space = "gB"
image = "dxe"
ex = 0x92
kind = "hii"
type = "pointer"
max_size = 4
default = [1, 2, 3, 4]
hii = { variable = "Ex", guid = "12345678-9ABC-DEF0-0102-030405060708", offset = 2 }
)";
}

// The pointer tokens before Position of an image, counted in the image's own bytes.
UINTN PointersBefore(const PCD_DB_IMAGE *Image, UINT32 Position) {
  UINTN Count = 0;
  for (UINT32 Before = 0; Before < Position; Before++) {
    UINT32 Word;
    memcpy(&Word, (const UINT8 *)Image + Image->TokenWordTableOffset + 4 * Before, sizeof(Word));
    Count += TokenSizeClass(Word) == 0;
  }
  return Count;
}

// Token N's value pointer as a figure that does not depend on where the database lies:
// its offset in the token's image and the bytes of the size in force there; a VPD
// address as it is.
void NoteValue(std::vector<UINT64> &Out, UINTN TokenNumber, const UINT8 *Value) {
  if (Value == nullptr || TokenKind(TokenWord(TokenNumber)) == TOKEN_KIND_VPD) {
    Out.push_back((UINT64)Value);
    return;
  }
  Out.push_back(Value - ImageBytes(TokenImage(TokenNumber)));
  Out.insert(Out.end(), Value, Value + GetTokenSize(TokenNumber));
}

// Every size and pointer read by number and by (GUID, number), pointer writes of every
// token and of each Ex token with sizes about its capacity, and a SKU selection before
// the second round of writes (refused when the PEI phase chose one): each result, each
// size written back and each read between them.
std::vector<UINT64> PointerWorkload(const BuiltImages &Images) {
  std::vector<UINT64> Out;
  std::vector<ExRow> Rows = ExRows(Images.Pei), Dxe = ExRows(Images.Dxe);
  Rows.insert(Rows.end(), Dxe.begin(), Dxe.end());
  auto ReadAll = [&] {
    for (UINTN Token = 0; Token <= Database.TotalTokenCount + 1; Token++) {
      UINTN MaxSize = 0;
      Out.push_back(GetSize(Token));
      Out.push_back(GetPointerTokenSize(Token - 1, &MaxSize));
      Out.push_back(MaxSize);
      if (IsValidTokenNumber(Token)) NoteValue(Out, Token, (const UINT8 *)GetPtr(Token));
    }
    for (const ExRow &Row : Rows) {
      EFI_GUID Space;
      memcpy(&Space, Row.Space.data(), sizeof(Space));
      Out.push_back(GetSizeInSpace(&Space, Row.Number));
      NoteValue(Out, FindExToken(&Space, Row.Number), (const UINT8 *)GetPtrInSpace(&Space, Row.Number));
    }
  };
  UINT8 Data[32];
  auto WriteAll = [&](UINT8 Fill) {
    memset(Data, Fill, sizeof(Data));
    for (UINTN Token = 0; Token <= Database.TotalTokenCount + 1; Token++) {
      UINTN MaxSize = 0;
      GetPointerTokenSize(Token - 1, &MaxSize);
      for (UINTN Size : {(UINTN)0, (UINTN)1, (UINTN)3, MaxSize, MaxSize + 1, ~(UINTN)0}) {
        Out.push_back(SetPtr(Token, &Size, Data));
        Out.push_back(Size);
        Out.push_back(GetSize(Token));
      }
    }
    for (const ExRow &Row : Rows) {
      EFI_GUID Space;
      memcpy(&Space, Row.Space.data(), sizeof(Space));
      UINTN Size = 2;
      Out.push_back(SetPtrInSpace(&Space, Row.Number, &Size, Data));
      Out.push_back(Size);
      Out.push_back(GetSizeInSpace(&Space, Row.Number));
    }
  };
  ReadAll();
  WriteAll(0xA5);
  ReadAll();
  SetSku(5);
  Out.push_back(GetSku());
  ReadAll();
  WriteAll(0x3C);
  ReadAll();
  return Out;
}

TEST(FastPathsMatchGeneralPaths, PointerTokenSizesReadsAndWritesAcrossSkus) {
  const struct {
    const char *Name;
    BuiltImages Images;
    unsigned ActiveSku;
    bool Ordered;
  } Cases[] = {
      {"no SKU at start-up", Build(PointerDescription(0)), 0, true},
      {"SKU 6 at start-up", Build(PointerDescription(6)), 6, true},
      {"shuffled", Shuffled(Build(PointerDescription(0)), 3), 0, false},
      {"shuffled, SKU 6 at start-up", Shuffled(Build(PointerDescription(6)), 5), 6, false},
      {"four spaces, shuffled", Shuffled(Build(FourSpacesDescription()), 7), 0, false},
  };
  for (const auto &[Name, Images, ActiveSku, Ordered] : Cases) {
    SCOPED_TRACE(Name);
    StartOn(Images);
    ASSERT_EQ(PeiView().ExIndex == nullptr, Ordered);
    ASSERT_EQ(DxeView().ExIndex == nullptr, Ordered);
    std::set<UINT32> Kinds;
    for (UINTN Token = 1; Token <= Database.TotalTokenCount; Token++) {
      if (TokenSizeClass(TokenWord(Token)) == 0) Kinds.insert(TokenKind(TokenWord(Token)));
    }
    EXPECT_EQ(Kinds, (std::set<UINT32>{TOKEN_KIND_DATA, TOKEN_KIND_STRING, TOKEN_KIND_VPD, TOKEN_KIND_HII,
                                       TOKEN_KIND_HII_STRING}));
    // Both images have pointer tokens, so both have an index, and it counts as the
    // image's bytes do at every position.
    for (PCD_IMAGE_VIEW *View : {&PeiView(), &DxeView()}) {
      ASSERT_NE(View->PointersBefore, nullptr);
      for (UINT32 Position = 0; Position <= View->TokenCount; Position++) {
        ASSERT_EQ(SizePairIndex(Position, View == &PeiView()), 2 * PointersBefore(View->Image, Position)) << Position;
      }
    }
    std::vector<UINT64> Indexed = PointerWorkload(Images);
    EXPECT_EQ(GetSku(), ActiveSku != 0 ? ActiveSku : 5u);  // the SKU chosen at start-up stays
    // The same workload on the same database without the indexes: each pair found by
    // the count of the pointer tokens before it, each Ex token by the scan of its table.
    StartOn(Images);
    UINT16 *Saved[] = {PeiView().PointersBefore, DxeView().PointersBefore};
    PeiView().PointersBefore = DxeView().PointersBefore = nullptr;
    std::vector<UINT64> Counted;
    {
      ScannedExTables Scan;
      Counted = PointerWorkload(Images);
    }
    PeiView().PointersBefore = Saved[0];
    DxeView().PointersBefore = Saved[1];
    EXPECT_EQ(Indexed, Counted);
    EXPECT_TRUE(Current.Failures().empty());
  }
}

}  // namespace
