// ebc-cc -g's debug information: where each C variable lives, read from the IR's debug
// metadata, and the NAME.dbg file written beside the image (its format is in README.md).
// The variable intrinsics are taken out of the IR before selection, with or without -g,
// so that debug information never changes the code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "tools/ebc-as/EbcAssembler.h"
#include "tools/ebc-cc/AsmWriter.h"
#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// A variable intrinsic of a function: the variable and what holds it (an alloca, or the
// value itself), as found before they were taken out.
struct VariableBinding {
  const llvm::DILocalVariable *Variable;
  const llvm::Value *Holder;
  bool Declared;  // dbg.declare: Holder is the variable's address
};

// Takes F's variable intrinsics out of the IR; their bindings, in order.
std::vector<VariableBinding> TakeVariableIntrinsics(llvm::Function &F);

struct VariableLocation {
  const llvm::DILocalVariable *Variable;
  std::optional<int64_t> FrameOffset;  // at R0 + offset once the frame is set up; none: optimized out
};

struct FunctionDebug {
  std::string Symbol;
  const llvm::DISubprogram *Subprogram = nullptr;
  int64_t Frame = 0;  // the bytes the prologue takes from R0
  std::vector<VariableLocation> Variables;
};

struct ProgramDebug {
  std::vector<FunctionDebug> Functions;
};

// Where F's variables are in its final code: an alloca's slot where the code still takes
// slot addresses (the passes then leave every slot where selection put it), an incoming
// argument's slot where no instruction writes it; else nowhere.
FunctionDebug LocateVariables(const llvm::Function &F, const std::string &Symbol,
                              const std::vector<VariableBinding> &Bindings,
                              const std::function<std::optional<int64_t>(const llvm::AllocaInst *)> &AllocaOffset,
                              const std::vector<MInst> &Code);

// The text of NAME.dbg for Image, assembled from Text (Marks from its writer).
std::string FormatDebugInfo(const llvm::Module &M, const MProgram &Program, const ProgramDebug &Debug,
                            const SourceMarks &Marks, const ebcasm::Assembly &Assembled,
                            std::span<const uint8_t> Image);

}  // namespace ebccc
