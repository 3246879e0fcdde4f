#include "configdb/database/ConfigDriverGlobals.h"
#include "tests/configdb/database/EmulatedFirmware.h"

#include "platform/BuildSettings.h"
#include "platform/DriverGlobals.h"

namespace emulated {

Firmware Current;

EFI_STATUS Firmware::Start() {
  Core.reset();  // one hostfw firmware at a time
  Core = std::make_unique<hostfw::Firmware>();
  const EFI_GUID DriverFile = DRIVER_FILE_GUID_INIT;
  const EFI_GUID PeiHob = PEI_PCD_DB_HOB_GUID_INIT;
  const EFI_GUID Unrelated = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};
  if (HasSection) Core->AddFvRawSection(DriverFile, Section);
  for (const Bytes &Data : PeiHobs) {
    Core->AddGuidHob(Unrelated, Bytes(8));  // the search must step over other HOBs
    Core->AddGuidHob(PeiHob, Data);
  }
  for (const hostfw::Variable &Item : PendingVariables)
    Core->SetVariable(Item.Name, Item.Guid, Item.Attributes, Item.Data);
  EFI_HANDLE Image = Core->CreateHostImageHandle("configdb");
  VariableTpls.clear();
  if (WatchVariableCalls) {
    Core->SetTraceHook([this](const std::string &Line) {
      if (Line.rfind("GetVariable", 0) == 0) VariableTpls.push_back(Core->CurrentTpl());
    });
  }
  BaselineBlocks = Core->LivePoolBlocks();
  BaselineAllocations = Core->CallCount(hostfw::Service::AllocatePool);
  if (FailAllocation >= 0) Core->FailNthAllocation((uint64_t)FailAllocation + 1);
  CaptureConfigDriverGlobals(Image, Core->SystemTable());
  return AssembleDatabase();
}

long Firmware::Allocations() const {
  return (long)(Core->CallCount(hostfw::Service::AllocatePool) - BaselineAllocations);
}

size_t Firmware::LiveBlocks() const { return Core->LivePoolBlocks() - BaselineBlocks; }

void LoadImages(const configdb_image::BuiltImages &Images, bool WithPeiHob, bool WithPatchArea) {
  Current.Core.reset();
  Current = Firmware{};
  Current.Section = Images.Dxe;
  if (WithPeiHob) {
    Current.PeiHobs.push_back(Images.Pei);
    // Must follow the database HOB, as list order tells the two apart.
    if (WithPatchArea) Current.PeiHobs.push_back(Images.PeiPatches);
  }
}

void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data) {
  const uint32_t Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (Current.Core) {
    Current.Core->SetVariable(Name, Guid, Attributes, Data);
  } else {
    Current.PendingVariables.push_back({Name, Guid, Attributes, Data});
  }
}

void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid) { Current.Core->DeleteVariable(Name, Guid); }

}  // namespace emulated
