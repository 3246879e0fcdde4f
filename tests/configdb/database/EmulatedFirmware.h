// The database code on hostfw's emulated firmware: the three image files become the RAW
// section of the driver's file and the PEI database HOBs, the driver globals point at
// hostfw's tables, and AssembleDatabase runs. Benchmarks use it too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configdb/database/Database.h"
#include "hostfw/Firmware.h"
#include "tools/configdb-image/ImageBuilder.h"

namespace emulated {

using configdb_image::Bytes;

struct Firmware {
  // What the next Start() hands to the driver.
  bool HasSection = true;
  Bytes Section;                    // data of the RAW section
  std::vector<Bytes> PeiHobs;       // data of each PEI database HOB, in list order
  long FailAllocation = -1;         // the index of the allocation that fails, counted from Start()
  bool WatchVariableCalls = false;  // record the TPL of GetVariable calls (costs a trace per call)

  // A fresh hostfw boot with the content above: captures the driver globals and runs
  // AssembleDatabase. Variables set before Start() are carried over.
  EFI_STATUS Start();
  // Pool allocations made since Start() began.
  long Allocations() const;
  // Pool blocks the database holds (the section buffer included).
  size_t LiveBlocks() const;
  // The TPL at every GetVariable call since Start(), when watched.
  const std::vector<EFI_TPL> &GetVariableTpls() const { return VariableTpls; }
  EFI_TPL Tpl() const { return Core->CurrentTpl(); }
  // Failures hostfw noticed (bad frees, TPL misuse, ...).
  const std::vector<std::string> &Failures() const { return Core->Failures(); }

  std::unique_ptr<hostfw::Firmware> Core;
  std::vector<hostfw::Variable> PendingVariables;
  std::vector<EFI_TPL> VariableTpls;
  size_t BaselineBlocks = 0;
  uint64_t BaselineAllocations = 0;
};

extern Firmware Current;

// Resets Current and fills it with the three files of Images.
void LoadImages(const configdb_image::BuiltImages &Images, bool WithPeiHob = true, bool WithPatchArea = true);

void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data);
void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid);

}  // namespace emulated
