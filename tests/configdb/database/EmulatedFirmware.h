// Just enough firmware for the database code on the host: pool memory with fault
// injection and leak tracking, task priority levels, variables, a HOB list with the PEI
// database HOBs, and a loaded image whose device carries a firmware volume that returns
// the DXE RAW section. Benchmarks use it too.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "configdb/database/Database.h"
#include "tools/configdb-image/ImageBuilder.h"

namespace emulated {

using configdb_image::Bytes;

struct Firmware {
  // What the next Start() hands to the driver.
  bool HasSection = true;
  Bytes Section;                  // data of the RAW section
  std::vector<Bytes> PeiHobs;     // data of each PEI database HOB, in list order
  std::map<std::pair<std::u16string, std::string>, Bytes> Variables;  // (name, GUID text) -> data
  long FailAllocation = -1;       // the index of the allocation that fails, counted from Start()

  // Observations.
  long Allocations = 0;
  EFI_TPL Tpl = TPL_APPLICATION;
  std::vector<EFI_TPL> GetVariableTpls;  // TPL at every GetVariable call

  // Installs the tables, captures the driver globals and runs AssembleDatabase.
  EFI_STATUS Start();
  // Pool blocks allocated and not freed, the section buffer included.
  size_t LiveBlocks() const;
  // The HOB list memory (so a test can reach into the PEI image in place).
  std::vector<UINT64> HobMemory;
};

extern Firmware Current;

// Resets Current and fills it with the three files of Images.
void LoadImages(const configdb_image::BuiltImages &Images, bool WithPeiHob = true, bool WithPatchArea = true);

void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data);
void DeleteVariable(const std::u16string &Name, const EFI_GUID &Guid);

}  // namespace emulated
