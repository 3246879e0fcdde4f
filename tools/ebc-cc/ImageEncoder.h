// A program's instructions and data as the contents of a PE32+ EBC image.
#pragma once

#include <map>
#include <string>

#include "tools/ebc-cc/MachineCode.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace ebccc {

struct EncodedProgram {
  ebcimage::EbcImageContents Image;
  // Every label and data symbol with its address relative to the image base.
  std::map<std::string, uint32_t> Symbols;
};

// Throws CompileError for an undefined or duplicate symbol.
EncodedProgram EncodeProgram(const MProgram &Program);

}  // namespace ebccc
