// Enumeration of the default token space across both images and of every token space.
#include "configdb/database/DatabaseImage.h"
#include "tests/configdb/services/ConfigDbFixture.h"

namespace configdb_test {
namespace {

// P = 3 PEI non-Ex tokens, T = 5 PEI tokens, D = DxeNonEx DXE non-Ex tokens, then DXE Ex
// tokens. SpaceB holds Ex tokens in both images, SpaceA in the DXE image only; a third
// space's GUID is only an HII vendor (in the GUID list, named by no Ex entry).
// Shared adds a DXE Ex token of SpaceB whose pair (SpaceB, 0x101) the PEI image holds too.
image::Description EnumDatabase(int DxeNonEx = 2, int PeiNonEx = 3, int PeiEx = 2, bool Shared = false) {
  DescriptionBuilder B;
  for (int I = 0; I < PeiNonEx; I++) B.Add("P" + std::to_string(I), Phase::Pei, ValueType::Uint8, I);
  for (int I = 0; I < PeiEx; I++) B.Add("PEx" + std::to_string(I), Phase::Pei, ValueType::Uint8, I, 0x100 + I, 1);
  for (int I = 0; I < DxeNonEx; I++) B.Add("D" + std::to_string(I), Phase::Dxe, ValueType::Uint8, I);
  if (Shared) B.Add("DExShared", Phase::Dxe, ValueType::Uint8, 0, 0x101, 1);
  B.Add("DExB", Phase::Dxe, ValueType::Uint8, 0, 0x200, 1);
  B.Add("DExA1", Phase::Dxe, ValueType::Uint8, 0, 0x301, 0);
  B.Add("DExA2", Phase::Dxe, ValueType::Uint8, 0, 0x302, 0);
  B.AddHii("Hii", Phase::Dxe, ValueType::Uint8, 0, u"V", 0, 0, false, 0x303).Space = 0;
  return B.Desc;
}

struct StepCase {
  UINTN From;
  EFI_STATUS Expected;
  UINTN To;
};

void CheckSteps(ConfigDb &Db, const EFI_GUID *Space, const std::vector<StepCase> &Cases) {
  for (const StepCase &C : Cases) {
    SCOPED_TRACE("from " + std::to_string(C.From));
    UINTN Token = C.From;
    EXPECT_EQ(Db.Pcd->GetNextToken(Space, &Token), C.Expected);
    EXPECT_EQ(Token, C.To);
  }
}

TEST(TokenEnumeration, DefaultSpaceAcrossBothImages) {
  ConfigDb Db(EnumDatabase());
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  // Global tokens 1-3 and 6-7 form the default space.
  CheckSteps(Db, nullptr,
             {{0, EFI_SUCCESS, 1},
              {1, EFI_SUCCESS, 2},
              {3, EFI_SUCCESS, 6},
              {6, EFI_SUCCESS, 7},
              {7, EFI_NOT_FOUND, 0},
              {4, EFI_NOT_FOUND, 4},
              {5, EFI_NOT_FOUND, 5},
              {8, EFI_NOT_FOUND, 8},
              {~UINTN(0), EFI_NOT_FOUND, ~UINTN(0)}});
}

TEST(TokenEnumeration, DefaultSpaceShapes) {
  {
    ConfigDb Db(EnumDatabase(/*DxeNonEx=*/0));
    CheckSteps(Db, nullptr, {{2, EFI_SUCCESS, 3}, {3, EFI_NOT_FOUND, 0}});
  }
  {
    ConfigDb Db(EnumDatabase(/*DxeNonEx=*/2, /*PeiNonEx=*/3, /*PeiEx=*/0));
    CheckSteps(Db, nullptr, {{3, EFI_SUCCESS, 4}, {5, EFI_NOT_FOUND, 0}});
  }
  {
    ConfigDb Db(EnumDatabase(/*DxeNonEx=*/0, /*PeiNonEx=*/0, /*PeiEx=*/1));
    CheckSteps(Db, nullptr, {{0, EFI_NOT_FOUND, 0}});
  }
}

TEST(TokenEnumeration, TokensOfASpace) {
  ConfigDb Db(EnumDatabase());
  // SpaceB: PEI Ex tokens, then the DXE one within one call.
  CheckSteps(Db, Db.Space(1),
             {{0, EFI_SUCCESS, 0x100},
              {0x100, EFI_SUCCESS, 0x101},
              {0x101, EFI_SUCCESS, 0x200},
              {0x200, EFI_NOT_FOUND, 0},
              {0x301, EFI_NOT_FOUND, 0x301},  // in another space
              {0x999, EFI_NOT_FOUND, 0x999}});
  CheckSteps(Db, Db.Space(0), {{0, EFI_SUCCESS, 0x301}, {0x302, EFI_SUCCESS, 0x303}, {0x303, EFI_NOT_FOUND, 0}});
  // The HII vendor GUID is in the GUID list but no Ex entry names it.
  CheckSteps(Db, &kVendor, {{0, EFI_NOT_FOUND, 0}});
}

// A pair that both images hold names the PEI token: the walk lists it once, in its PEI
// place, and still ends.
TEST(TokenEnumeration, APairOfBothImagesIsWalkedOnce) {
  ConfigDb Db(EnumDatabase(2, 3, 2, /*Shared=*/true));
  CheckSteps(Db, Db.Space(1), {{0x100, EFI_SUCCESS, 0x101}, {0x101, EFI_SUCCESS, 0x200}, {0x200, EFI_NOT_FOUND, 0}});
}

std::vector<const EFI_GUID *> AllSpaces(ConfigDb &Db) {
  std::vector<const EFI_GUID *> Spaces;
  const EFI_GUID *Space = nullptr;
  while (Db.Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS) {
    Spaces.push_back(Space);
    if (Spaces.size() > 10) break;
  }
  EXPECT_EQ(Space, nullptr);
  return Spaces;
}

TEST(TokenEnumeration, TokenSpacesListedOnceInFirstAppearance) {
  ConfigDb Db(EnumDatabase());
  std::vector<const EFI_GUID *> Spaces = AllSpaces(Db);
  ASSERT_EQ(Spaces.size(), 2u);
  EXPECT_TRUE(hostfw::operator==(*Spaces[0], *Db.Space(1)));  // from the PEI image
  EXPECT_TRUE(hostfw::operator==(*Spaces[1], *Db.Space(0)));
  const EFI_GUID *Space = nullptr;
  EXPECT_EQ(Db.PiPcd->GetNextTokenSpace(&Space), EFI_SUCCESS);  // from null: the first again
  EXPECT_EQ(Space, Spaces[0]);
  const EFI_GUID Copy = *Db.Space(1);
  Space = &Copy;  // any pointer to the GUID's bytes
  EXPECT_EQ(Db.Pcd->GetNextTokenSpace(&Space), EFI_SUCCESS);
  EXPECT_EQ(Space, Spaces[1]);
  Space = &kVendor;
  EXPECT_EQ(Db.Pcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  EXPECT_EQ(Space, &kVendor);
}

// A GUID that stands twice in one GUID list, each copy named by an Ex entry, is one
// token space: listing both copies would send the walk from the second back to the first.
TEST(TokenEnumeration, AGuidListedTwiceIsOneSpace) {
  ConfigDb Db(EnumDatabase(), {}, [](image::BuiltImages &Images) {
    image::Bytes &Dxe = Images.Dxe;
    uint32_t List, Table;
    uint16_t Count, Entries;
    std::memcpy(&List, &Dxe[OFFSET_OF(PCD_DB_IMAGE, GuidListOffset)], 4);
    std::memcpy(&Table, &Dxe[OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset)], 4);
    std::memcpy(&Count, &Dxe[OFFSET_OF(PCD_DB_IMAGE, GuidCount)], 2);
    std::memcpy(&Entries, &Dxe[OFFSET_OF(PCD_DB_IMAGE, ExEntryCount)], 2);
    // The HII vendor's slot becomes a second copy of SpaceA, and DExA2 names it.
    const EFI_GUID SpaceA = {0xA1A1A1A1, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0A}};
    for (uint16_t Slot = 0; Slot < Count; Slot++) {
      if (std::memcmp(&Dxe[List + 16 * Slot], &kVendor, 16) != 0) continue;
      std::memcpy(&Dxe[List + 16 * Slot], &SpaceA, 16);
      for (uint16_t Entry = 0; Entry < Entries; Entry++) {
        uint32_t Number;
        std::memcpy(&Number, &Dxe[Table + 8 * Entry], 4);
        if (Number == 0x302) std::memcpy(&Dxe[Table + 8 * Entry + 6], &Slot, 2);
      }
    }
  });
  ASSERT_EQ(Db.StartStatus, EFI_SUCCESS);
  std::vector<const EFI_GUID *> Spaces = AllSpaces(Db);
  ASSERT_EQ(Spaces.size(), 2u);
  EXPECT_TRUE(hostfw::operator==(*Spaces[1], *Db.Space(0)));
}

TEST(TokenEnumeration, NoExTokens) {
  DescriptionBuilder B;
  B.Add("Only", Phase::Dxe, ValueType::Uint8, 1);
  ConfigDb Db(B.Desc);
  const EFI_GUID *Space = nullptr;
  EXPECT_EQ(Db.Pcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
  EXPECT_EQ(Space, nullptr);
  UINTN Token = 0;
  EXPECT_EQ(Db.Pcd->GetNextToken(Db.Space(0), &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 0u);
}

// A full walk visits every token once, through both protocols alike.
TEST(TokenEnumeration, FullWalkVisitsEveryToken) {
  ConfigDb Db(EnumDatabase());
  size_t Visited = 0;
  const EFI_GUID *Space = nullptr;
  do {
    UINTN Token = 0;
    while (Db.PiPcd->GetNextToken(Space, &Token) == EFI_SUCCESS) {
      Visited++;
    }
  } while (Db.PiPcd->GetNextTokenSpace(&Space) == EFI_SUCCESS);
  EXPECT_EQ(Visited, Db.Desc.Tokens.size());
}

// The one-time build of the list: a failed allocation leaves it unbuilt (the next call
// builds it), and a build re-entered from inside a pool call (as a notification would)
// ends with the same complete list.
TEST(TokenEnumeration, OneTimeBuildFailsCleanlyAndSurvivesReentry) {
  for (uint64_t Failing : {1, 2}) {
    SCOPED_TRACE(Failing);
    ConfigDb Db(EnumDatabase());
    const EFI_GUID *Space = nullptr;
    Db.Fw.FailNthAllocation(Failing);
    EXPECT_EQ(Db.Pcd->GetNextTokenSpace(&Space), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Space, nullptr);
    EXPECT_EQ(AllSpaces(Db).size(), 2u);
  }
  ConfigDb Db(EnumDatabase());
  bool Inside = false;
  std::vector<const EFI_GUID *> Nested;
  Db.Fw.SetTraceHook([&](const std::string &Line) {
    if (!Inside && Line.rfind("AllocatePool", 0) == 0) {
      Inside = true;
      Nested = AllSpaces(Db);
    }
  });
  std::vector<const EFI_GUID *> Outer = AllSpaces(Db);
  Db.Fw.SetTraceHook(nullptr);
  EXPECT_TRUE(Inside);
  EXPECT_EQ(Nested, Outer);
  EXPECT_EQ(Outer.size(), 2u);
  EXPECT_EQ(AllSpaces(Db), Outer);
}

}  // namespace
}  // namespace configdb_test
