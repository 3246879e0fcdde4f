/*
 * Rebuilds, from the files a runner supplies, the verdict of configdb's own checks and words it as
 * text. NoteHob fills the PEI slots in arrival order. ExplainDatabaseRefusal then points a
 * DatabaseFiles at the bytes held in Inputs, runs the DXE check and, given a PEI image, the PEI
 * check.
 */
#include "tools/configdb-image/RefusalReport.h"

#include <utility>

#include "tools/configdb-image/DriverChecks.h"
#include "tools/host-support/Printable.h"

namespace configdb_image {

// An empty Path marks a free slot, so a third HOB is dropped.
void DatabaseInputs::NoteHob(InputFile File) {
  if (Pei.Path.empty()) {
    Pei = std::move(File);
  } else if (PeiPatches.Path.empty()) {
    PeiPatches = std::move(File);
  }
}

std::vector<std::string> ExplainDatabaseRefusal(const DatabaseInputs &Inputs) {
  std::vector<std::string> Lines;
  if (Inputs.Dxe.Path.empty()) return Lines;
  DatabaseFiles Files;
  Files.Dxe = &Inputs.Dxe.Bytes;
  if (!Inputs.Pei.Path.empty()) Files.Pei = &Inputs.Pei.Bytes;
  if (!Inputs.PeiPatches.Path.empty()) Files.PeiPatches = &Inputs.PeiPatches.Bytes;
  std::string Command = "configdb-image dump";
  for (const InputFile *File : {&Inputs.Pei, &Inputs.Dxe, &Inputs.PeiPatches}) {
    if (!File->Path.empty()) Command += " " + hostsupport::Printable(File->Path);
  }
  const std::pair<const InputFile *, DriverVerdict> Verdicts[] = {
      {&Inputs.Dxe, CheckDxeLikeConfigdb(Files)},
      {&Inputs.Pei, Files.Pei != nullptr ? CheckPeiLikeConfigdb(Files) : DriverVerdict{}}};
  for (auto &[File, Verdict] : Verdicts) {
    // A PEI file that was not given carries the default verdict and is expected to stop here.
    if (Verdict.Check == IMAGE_CHECK_NONE) continue;
    Lines.push_back("configdb refuses " + hostsupport::Printable(File->Path) + ": " + DriverCheckName(Verdict.Check) +
                    ": " + DriverCheckDescription(Verdict.Check) + "; details: " + Command);
  }
  return Lines;
}

}  // namespace configdb_image
