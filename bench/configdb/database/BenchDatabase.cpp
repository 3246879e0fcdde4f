#include "bench/configdb/database/BenchDatabase.h"

#include <cstdio>
#include <cstdlib>

namespace benchdb {

using namespace configdb_image;

BuiltImages BuildImages(unsigned Count, bool Unordered) {
  Description Input;
  Input.ExOrder = Unordered ? ExTableOrder::ReverseTokenOrder : ExTableOrder::Ascending;
  Input.Spaces.push_back({"gBenchTokenSpaceGuid", *ParseGuid("0BE7C4A1-1D2E-4F30-8192-A3B4C5D6E7F8")});
  Token Pei;
  Pei.Name = "PeiToken";
  Pei.Image = Phase::Pei;
  Pei.Type = ValueType::Uint32;
  Pei.Default = {1, 0, 0, 0};
  Input.Tokens.push_back(Pei);
  for (unsigned Index = 0; Index < Count; Index++) {
    Token Item;
    Item.Name = "Token" + std::to_string(Index);
    Item.Image = Phase::Dxe;
    if (Index % 2 == 1) Item.ExNumber = Index;
    if (Index % 10 == 9) {
      Item.Type = ValueType::Pointer;
      Item.MaxSize = 16;
      Item.Default = Bytes(8, (uint8_t)Index);
    } else {
      Item.Type = ValueType::Uint32;
      Item.Default = {(uint8_t)Index, (uint8_t)(Index >> 8), 0, 0};
    }
    if (Index == Count - 3) {
      Item.Kind = StorageKind::Hii;
      Item.Type = ValueType::Uint32;
      Item.Default = {1, 2, 3, 4};
      Item.Hii.VariableName = u"BenchSetup";
      Item.Hii.VendorGuid = Input.Spaces[0].SpaceGuid;
      Item.Hii.Offset = 4;
    }
    Input.Tokens.push_back(Item);
  }
  return configdb_image::BuildImages(Input);
}

Targets Assemble(const BuiltImages &Images, unsigned Count) {
  emulated::LoadImages(Images);
  emulated::SetVariable(u"BenchSetup", Space, {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44});
  if (emulated::Current.Start() != EFI_SUCCESS) {
    fprintf(stderr, "the benchmark database of %u tokens does not assemble\n", Count);
    abort();
  }
  Targets Out{};
  for (UINTN Number = 1; Number <= Database.TotalTokenCount; Number++) {
    LOCAL_TOKEN_WORD Word = TokenWord(Number);
    if (IsNonExToken(Number) && TokenKind(Word) == TOKEN_KIND_DATA && TokenSizeClass(Word) == 4) Out.Last32 = Number;
    if (TokenSizeClass(Word) == 0) Out.LastPointer = Number;
    if (TokenKind(Word) == TOKEN_KIND_HII) Out.Hii = Number;
  }
  PCD_DB_IMAGE *Dxe = Database.View[DXE_IMAGE].Image;
  Out.LastEx = ExEntryTable(Dxe)[Dxe->ExEntryCount - 1].ExTokenNumber;
  return Out;
}

}  // namespace benchdb
