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
  // No code runs between Holder's definition and the binding: Holder is the instruction
  // before it, a phi of its block (only phis before it) or an argument bound before any
  // code of the entry block.
  bool AtDefinition;
  const llvm::BasicBlock *Block;  // where it is
};

// Takes F's variable intrinsics out of the IR; their bindings, in order.
std::vector<VariableBinding> TakeVariableIntrinsics(llvm::Function &F);

// Over the instructions First..Last (indices into the final code), the variable is in
// register Register (1-7), or in the slot at R0 + FrameOffset where Register is 0.
struct VariableRange {
  size_t First, Last;
  unsigned Register;
  int64_t FrameOffset;
};

struct VariableLocation {
  const llvm::DILocalVariable *Variable;
  std::optional<int64_t> FrameOffset;  // at R0 + offset once the frame is set up; none: optimized out
  std::vector<VariableRange> Ranges;   // where FrameOffset is none: where it is found after all
};

// The values variables are bound to, and the places in the code where selection makes
// them: each store into a value's slot and the instruction that computed what it stores
// carry the store's number (MInst::DebugTag) through the passes.
struct ValueTags {
  std::vector<const llvm::Value *> Values;  // value T is Values[T - 1]
  std::vector<size_t> Stores;               // store N is of value Stores[N - 1]
  std::vector<bool> Spoilt;                 // of each value: its slot is written otherwise too
};

// Tags, in Code as selection wrote it, the stores into the slot (Slot) of each value a
// variable is bound to.
ValueTags TagVariableStores(const std::vector<VariableBinding> &Bindings,
                            const std::function<std::optional<int64_t>(const llvm::Value *)> &Slot,
                            std::vector<MInst> &Code);

struct FunctionDebug {
  std::string Symbol;
  const llvm::DISubprogram *Subprogram = nullptr;
  int64_t Frame = 0;  // the bytes the prologue takes from R0
  std::vector<VariableLocation> Variables;
  std::vector<unsigned> Lines;  // of each instruction of its final code, in its text (from 1)
};

struct ProgramDebug {
  std::vector<FunctionDebug> Functions;
};

// Where F's variables are in its final code (Marks from its text): an alloca's slot where
// the code still takes slot addresses (the passes then leave every slot where selection
// put it), an incoming argument's slot where no instruction writes it. Else, over the
// instructions where it can be proven, the register or slot holding the value the
// variable was last bound to: the tagged stores are where those bindings happen, and
// moves pass a value on; every other write of a register or slot ends what it held.
FunctionDebug LocateVariables(const llvm::Function &F, const std::string &Symbol,
                              const std::vector<VariableBinding> &Bindings,
                              const std::function<std::optional<int64_t>(const llvm::AllocaInst *)> &AllocaOffset,
                              const std::vector<MInst> &Code, const ValueTags &Tags,
                              const std::vector<SourceMark> &Marks,
                              const std::function<std::string(const llvm::BasicBlock *)> &BlockLabel);

// The text of NAME.dbg for Image, assembled from Text (Marks from its writer).
std::string FormatDebugInfo(const llvm::Module &M, const MProgram &Program, const ProgramDebug &Debug,
                            const SourceMarks &Marks, const ebcasm::Assembly &Assembled,
                            std::span<const uint8_t> Image);

}  // namespace ebccc
