#include "bench/configdb/services/BenchServices.h"

#include <cstdio>
#include <cstdlib>

namespace benchsvc {

using namespace configdb_test;

static volatile UINTN Sink;

VOID EFIAPI NoteSet(const EFI_GUID *, UINTN Token, VOID *, UINTN) { Sink = Token; }
VOID EFIAPI NoteSetAgain(const EFI_GUID *, UINTN, VOID *, UINTN Size) { Sink = Size; }

std::unique_ptr<ConfigDb> Start(unsigned Tokens, Targets *Target) {
  DescriptionBuilder B;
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
        Target->LastExPointer = Index;
    } else {
      B.Add(Name, Phase::Dxe, ValueType::Uint32, Index, ExNumber, 1);
      if (!Ex)
        Last32 = Name;
      else
        Target->LastEx32 = Index;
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
