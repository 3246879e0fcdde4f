#include "bench/configdb/services/BenchServices.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace benchsvc {

using namespace configdb_test;

static volatile UINTN Sink;

VOID EFIAPI NoteSet(const EFI_GUID *, UINTN Token, VOID *, UINTN) { Sink = Token; }
VOID EFIAPI NoteSetAgain(const EFI_GUID *, UINTN, VOID *, UINTN Size) { Sink = Size; }

std::unique_ptr<ConfigDb> Start(unsigned Tokens, Targets *Target, bool Unordered) {
  DescriptionBuilder B;
  B.Desc.ExOrder = Unordered ? image::ExTableOrder::ReverseTokenOrder : image::ExTableOrder::Ascending;
  // The Ex tokens whose entries the scan of the table meets last.
  auto Tail = [Unordered](UINT32 &Target, unsigned Index, bool First) {
    if (!Unordered || First) Target = Index;
  };
  bool FirstEx32 = true, FirstExPointer = true;
  std::string Last32, LastPointer;
  for (unsigned Index = 0; Index < Tokens; Index++) {
    bool Ex = Index >= Tokens / 2;
    std::string Name = "T" + std::to_string(Index);
    std::optional<uint32_t> ExNumber = Ex ? std::optional<uint32_t>(Index) : std::nullopt;
    if (Index % 5 == 4) {
      B.AddPointer(Name, Phase::Dxe, StorageKind::Data, 16, image::Bytes(8, 0x5A), ExNumber, 1);
      if (!Ex)
        LastPointer = Name;
      else
        Tail(Target->LastExPointer, Index, std::exchange(FirstExPointer, false));
    } else {
      B.Add(Name, Phase::Dxe, ValueType::Uint32, Index, ExNumber, 1);
      if (!Ex)
        Last32 = Name;
      else
        Tail(Target->LastEx32, Index, std::exchange(FirstEx32, false));
    }
  }
  B.AddHii("Hii", Phase::Dxe, ValueType::Uint32, 7, u"BenchVar", 0);
  auto Db = std::make_unique<ConfigDb>(
      B.Desc, [](hostfw::Firmware &Fw) { Fw.SetVariable(u"BenchVar", kVendor, 7, std::vector<uint8_t>(4, 0)); });
  if (Db->StartStatus != EFI_SUCCESS || Db->Pcd == nullptr) {
    fprintf(stderr, "configdb did not start: %s\n", hostfw::StatusName(Db->StartStatus).c_str());
    abort();
  }
  Target->Last32 = Db->Number(Last32);
  Target->LastPointer = Db->Number(LastPointer);
  Target->Hii = Db->Number("Hii");
  Target->Space = Db->Space(1);
  return Db;
}

size_t WalkAll(PCD_TOKEN_PROTOCOL *Pcd) {
  size_t Seen = 0;
  const EFI_GUID *Space = nullptr;
  do {
    UINTN Token = 0;
    while (Pcd->GetNextToken(Space, &Token) == EFI_SUCCESS) {
      Seen++;
    }
  } while (Pcd->GetNextTokenSpace(&Space) == EFI_SUCCESS);
  return Seen;
}

}  // namespace benchsvc
