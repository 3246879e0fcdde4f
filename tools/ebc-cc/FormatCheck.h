// Floating conversions in the formats of the printf family: the library has no
// floating point, so a constant format that asks for one is refused where it is
// written, whatever the argument. (Print has no floating conversions to ask for.)
#pragma once

#include "llvm/IR/Module.h"

namespace ebccc {

// Throws CompileError ("file:line:column: ...") for the first call of a printf-family
// function whose constant format holds %a %A %e %E %f %F %g or %G.
void CheckFormats(const llvm::Module &M);

}  // namespace ebccc
