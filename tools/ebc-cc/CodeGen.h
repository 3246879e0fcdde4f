// The back end: one linked LLVM module to EBC instructions and data (Pipeline.cpp
// lists its passes).
#pragma once

#include <stdexcept>
#include <string>

#include "llvm/IR/Module.h"
#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// A construct the back end does not translate, with the source position that holds it
// ("file:line:column: message", or the function's name when the IR has no position).
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CodeGenOptions {
  // The function the image entry routine hands over to, after it has made the
  // address-taken functions callable from native code.
  std::string EntryFunction = "EfiMain";
  // Functions and variables the IR declares but does not define may come from assembly
  // sources linked in; the assembler then reports those that are missing.
  bool ExternalSymbols = false;
  // One source on its own (-c): no entry routine, and every symbol it does not define
  // may come from elsewhere; run for its refusals only.
  bool SourceOnly = false;
};

// Throws CompileError for anything it cannot translate; never emits code it is not
// sure of.
// With Debug, where each function's C variables ended up (DebugInfo.h).
struct ProgramDebug;
MProgram GenerateProgram(llvm::Module &M, const CodeGenOptions &Options, ProgramDebug *Debug = nullptr);

// A label name that the assembler accepts for an IR name.
std::string SymbolName(llvm::StringRef IrName);

}  // namespace ebccc
