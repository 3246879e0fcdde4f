#include "bench/configdb/services/Operations.h"
#include "platform/Pool.h"

#include <cstdlib>

namespace benchsvc {

static const char *const Names[] = {"get32",        "get32-guid", "getptr",     "getptr-guid", "getsize",
                                    "getsize-guid", "set32",      "set32-guid", "setptr",      "setptr-guid",
                                    "hii",          "callbacks",  "info",       "walk"};
static_assert(sizeof(Names) / sizeof(Names[0]) == (size_t)Operation::Count);

const char *OperationName(Operation Op) { return Names[(size_t)Op]; }

void Prepare(configdb_test::ConfigDb &Db, const Targets &Target, Operation Op) {
  if (Op == Operation::SetTwoCallbacks) {
    Db.Pcd->CallbackOnSet(nullptr, Target.Last32, NoteSet);
    Db.Pcd->CallbackOnSet(nullptr, Target.Last32, NoteSetAgain);
  }
}

static volatile UINT64 Sink;

static void Check(EFI_STATUS Status) {
  if (Status != EFI_SUCCESS) {
    abort();
  }
}

void Run(configdb_test::ConfigDb &Db, const Targets &Target, Operation Op, UINT32 Round) {
  static UINT8 Buffer[16];
  Buffer[0] = (UINT8)Round;
  UINTN Size = 12;
  PCD_TOKEN_PROTOCOL *Pcd = Db.Pcd;
  switch (Op) {
    case Operation::Get32: Sink = Pcd->Get32(Target.Last32); return;
    case Operation::Get32Guid: Sink = Pcd->Get32InSpace(Target.Space, Target.LastEx32); return;
    case Operation::GetPtr: Sink = (UINT64)Pcd->GetPtr(Target.LastPointer); return;
    case Operation::GetPtrGuid: Sink = (UINT64)Db.PiPcd->GetPtr(Target.Space, Target.LastExPointer); return;
    case Operation::GetSize: Sink = Pcd->GetSize(Target.LastPointer); return;
    case Operation::GetSizeGuid: Sink = Db.PiPcd->GetSize(Target.Space, Target.LastExPointer); return;
    case Operation::Set32:
    case Operation::SetTwoCallbacks: return Check(Pcd->Set32(Target.Last32, Round));
    case Operation::Set32Guid: return Check(Pcd->Set32InSpace(Target.Space, Target.LastEx32, Round));
    case Operation::SetPtr: return Check(Pcd->SetPtr(Target.LastPointer, &Size, Buffer));
    case Operation::SetPtrGuid: return Check(Pcd->SetPtrInSpace(Target.Space, Target.LastExPointer, &Size, Buffer));
    case Operation::HiiWrite: return Check(Pcd->Set32(Target.Hii, Round));
    case Operation::GetInfoName: {
      EFI_PCD_INFO Info;
      Check(Db.Info->GetInfo(Target.Last32, &Info));
      Db.Fw.BootServices()->FreePool(Info.PcdName);
      return;
    }
    case Operation::Walk:
      if (WalkAll(Pcd) == 0) abort();
      return;
    case Operation::Count: abort();
  }
}

}  // namespace benchsvc
