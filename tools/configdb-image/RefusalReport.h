// Why configdb refused its database, for a runner that handed it the database files: the
// runner learns only the files it gave and lines of text, nothing of the driver's checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace configdb_image {

// A file as a runner read it; an empty Path is a file not given.
struct InputFile {
  std::string Path;
  std::vector<uint8_t> Bytes;
};

// The files that configdb's database comes from, as the firmware holds them: the first
// RAW section of its file, and the first two PEI database HOBs.
struct DatabaseInputs {
  InputFile Dxe, Pei, PeiPatches;
  // Takes the data of a PEI database HOB, in the order the firmware lists them.
  void NoteHob(InputFile File);
};

// For a driver start that returned EFI_VOLUME_CORRUPTED, as configdb does when its
// database fails a start-up check: runs the driver's checks on the files and gives one
// line per file that fails one, "configdb refuses FILE: CHECK: WHAT; details: COMMAND",
// with the configdb-image dump command that shows the details. None without a DXE file.
std::vector<std::string> ExplainDatabaseRefusal(const DatabaseInputs &Inputs);

}  // namespace configdb_image
