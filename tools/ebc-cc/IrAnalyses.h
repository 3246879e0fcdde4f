// The LLVM analyses that ebc-cc's own IR passes run with, registered and linked to each
// other as the pass builder wants them.
#pragma once

#include "llvm/IR/PassManager.h"
#include "llvm/Passes/PassBuilder.h"

namespace ebccc {

struct IrAnalyses {
  llvm::PassBuilder Builder;
  // Declared in this order so that they go in the reverse one: the module's first.
  llvm::LoopAnalysisManager Loops;
  llvm::FunctionAnalysisManager Functions;
  llvm::CGSCCAnalysisManager Sccs;
  llvm::ModuleAnalysisManager Modules;

  IrAnalyses() {
    Builder.registerModuleAnalyses(Modules);
    Builder.registerCGSCCAnalyses(Sccs);
    Builder.registerFunctionAnalyses(Functions);
    Builder.registerLoopAnalyses(Loops);
    Builder.crossRegisterProxies(Loops, Functions, Sccs, Modules);
  }
};

}  // namespace ebccc
