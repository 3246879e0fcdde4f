#include "tools/ebc-cc/TableWalks.h"

#include <vector>

#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/InlineCost.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Transforms/IPO/GlobalDCE.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/LoopPassManager.h"
#include "llvm/Transforms/Scalar/LoopUnrollPass.h"
#include "llvm/Transforms/Scalar/SimplifyCFG.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "tools/ebc-cc/IrAnalyses.h"

namespace ebccc {
namespace {

// Only walks of few iterations are tried: each try copies the function and unrolls the
// walk in the copy.
constexpr unsigned kMaxIterations = 32;

// Adds to Tables the constant globals the callee of Call is loaded from (through phis and
// casts; functions named directly may join them); false when the callee may come from
// anywhere else, or from no table.
bool CallsThroughTable(const llvm::CallBase &Call, llvm::LoopInfo &Loops,
                       llvm::SmallPtrSetImpl<llvm::GlobalVariable *> &Tables) {
  if (Call.getCalledFunction() || Call.isInlineAsm()) return false;
  std::vector<const llvm::Value *> Work = {Call.getCalledOperand()};
  llvm::SmallPtrSet<const llvm::Value *, 8> Seen;
  bool FromTable = false;
  while (!Work.empty()) {
    const llvm::Value *V = Work.back()->stripPointerCasts();
    Work.pop_back();
    if (!Seen.insert(V).second || llvm::isa<llvm::Function>(V)) continue;
    if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(V)) {
      Work.insert(Work.end(), Phi->incoming_values().begin(), Phi->incoming_values().end());
      continue;
    }
    auto *Load = llvm::dyn_cast<llvm::LoadInst>(V);
    if (!Load || !Load->isSimple()) return false;
    llvm::SmallVector<const llvm::Value *, 4> Objects;
    llvm::getUnderlyingObjects(Load->getPointerOperand(), Objects, &Loops);
    for (const llvm::Value *Object : Objects) {
      auto *Table = llvm::dyn_cast<llvm::GlobalVariable>(Object);
      if (!Table || !Table->isConstant() || !Table->hasDefinitiveInitializer()) return false;
      Tables.insert(const_cast<llvm::GlobalVariable *>(Table));
    }
    FromTable = true;
  }
  return FromTable;
}

// Marks for full unrolling the innermost loops of F with few iterations that call through
// a constant table; returns whether it marked any.
bool MarkTableWalks(llvm::Function &F, llvm::FunctionAnalysisManager &Analyses,
                    llvm::SmallPtrSetImpl<llvm::GlobalVariable *> &Tables) {
  llvm::LoopInfo &Loops = Analyses.getResult<llvm::LoopAnalysis>(F);
  llvm::ScalarEvolution &Evolution = Analyses.getResult<llvm::ScalarEvolutionAnalysis>(F);
  llvm::LLVMContext &Context = F.getContext();
  bool Marked = false;
  for (llvm::Loop *L : Loops.getLoopsInPreorder()) {
    if (!L->isInnermost() || !L->getLoopLatch()) continue;
    const unsigned Iterations = Evolution.getSmallConstantTripCount(L);
    if (Iterations < 2 || Iterations > kMaxIterations) continue;
    bool Walks = false;
    for (llvm::BasicBlock *B : L->blocks())
      for (llvm::Instruction &I : *B)
        if (auto *Call = llvm::dyn_cast<llvm::CallBase>(&I)) Walks |= CallsThroughTable(*Call, Loops, Tables);
    if (!Walks) continue;
    llvm::SmallVector<llvm::Metadata *, 4> Operands = {nullptr};
    if (llvm::MDNode *Old = L->getLoopID())
      for (unsigned K = 1; K < Old->getNumOperands(); ++K) Operands.push_back(Old->getOperand(K));
    Operands.push_back(llvm::MDNode::get(Context, llvm::MDString::get(Context, "llvm.loop.unroll.full")));
    llvm::MDNode *Id = llvm::MDNode::getDistinct(Context, Operands);
    Id->replaceOperandWith(0, Id);
    L->setLoopID(Id);
    Marked = true;
  }
  return Marked;
}

// The instructions the back end selects: debug intrinsics, which -g adds, do not count.
size_t CodeSize(const llvm::Function &F) {
  size_t Count = 0;
  for (const llvm::Instruction &I : llvm::instructions(F)) Count += !llvm::isa<llvm::DbgInfoIntrinsic>(I);
  return Count;
}

// Calls Visit for each use of V but those by the instructions of Excluded and by the
// initializers of Dropped, looking through constant expressions and aggregates.
template <typename Visitor>
void ForOtherUses(const llvm::Value &V, const llvm::Function &Excluded,
                  const llvm::SmallPtrSetImpl<llvm::GlobalVariable *> &Dropped, Visitor &&Visit) {
  for (const llvm::Use &U : V.uses()) {
    const llvm::User *User = U.getUser();
    if (auto *I = llvm::dyn_cast<llvm::Instruction>(User)) {
      if (I->getFunction() != &Excluded) Visit(U);
    } else if (auto *G = llvm::dyn_cast<llvm::GlobalVariable>(User)) {
      if (!Dropped.count(const_cast<llvm::GlobalVariable *>(G))) Visit(U);
    } else if (llvm::isa<llvm::Constant>(User) && !llvm::isa<llvm::GlobalValue>(User)) {
      ForOtherUses(*User, Excluded, Dropped, Visit);
    } else {
      Visit(U);
    }
  }
}

// The functions a table's initializer names, once for each time it names them.
std::vector<llvm::Function *> NamedFunctions(const llvm::GlobalVariable &Table) {
  std::vector<llvm::Function *> Named;
  std::vector<const llvm::Constant *> Work = {Table.getInitializer()};
  while (!Work.empty()) {
    const llvm::Constant *C = Work.back();
    Work.pop_back();
    if (auto *Function = llvm::dyn_cast<llvm::Function>(C->stripPointerCasts())) {
      Named.push_back(const_cast<llvm::Function *>(Function));
      continue;
    }
    for (const llvm::Use &Operand : C->operands()) Work.push_back(llvm::cast<llvm::Constant>(Operand.get()));
  }
  return Named;
}

// What the image saves, in IR instructions, once Copy replaces F: the entry routine copies
// each function address of a table into it (four EBC instructions), and sets up the slot
// of each function whose address is taken (six, and eight bytes of data); a function
// left without uses goes altogether.
size_t TableSavings(const llvm::Function &F, const llvm::SmallPtrSetImpl<llvm::GlobalVariable *> &Tables) {
  llvm::SmallPtrSet<llvm::GlobalVariable *, 4> Dropped;
  size_t Savings = 0;
  for (llvm::GlobalVariable *Table : Tables) {
    bool Used = !Table->hasLocalLinkage();
    ForOtherUses(*Table, F, Dropped, [&](const llvm::Use &) { Used = true; });
    if (Used) continue;
    Dropped.insert(Table);
    Savings += 2 * NamedFunctions(*Table).size();
  }
  llvm::SmallPtrSet<llvm::Function *, 8> Seen;
  for (llvm::GlobalVariable *Table : Dropped)
    for (llvm::Function *Named : NamedFunctions(*Table)) {
      if (Named == &F || !Seen.insert(Named).second) continue;
      bool Used = false, Taken = false;
      ForOtherUses(*Named, F, Dropped, [&](const llvm::Use &U) {
        Used = true;
        auto *Call = llvm::dyn_cast<llvm::CallBase>(U.getUser());
        Taken |= !Call || !Call->isCallee(&U);
      });
      if (!Used && Named->hasLocalLinkage())
        Savings += CodeSize(*Named) + 3;
      else if (!Taken)
        Savings += 3;
    }
  return Savings;
}

// Inlines the calls of F to the functions the tables name where the -Os inliner would.
void InlineTableFunctions(llvm::Function &F, const llvm::SmallPtrSetImpl<llvm::GlobalVariable *> &Tables,
                          llvm::FunctionAnalysisManager &Analyses) {
  llvm::SmallPtrSet<const llvm::Function *, 8> Named;
  for (llvm::GlobalVariable *Table : Tables)
    for (llvm::Function *Function : NamedFunctions(*Table)) Named.insert(Function);
  std::vector<llvm::CallBase *> Calls;
  for (llvm::Instruction &I : llvm::instructions(F))
    if (auto *Call = llvm::dyn_cast<llvm::CallBase>(&I))
      if (llvm::Function *Callee = Call->getCalledFunction();
          Callee && Named.count(Callee) && !Callee->isDeclaration() && Callee != &F)
        Calls.push_back(Call);
  const llvm::InlineParams Params = llvm::getInlineParams(2, 1);
  auto Cache = [&](llvm::Function &G) -> llvm::AssumptionCache & {
    return Analyses.getResult<llvm::AssumptionAnalysis>(G);
  };
  auto Library = [&](llvm::Function &G) -> const llvm::TargetLibraryInfo & {
    return Analyses.getResult<llvm::TargetLibraryAnalysis>(G);
  };
  for (llvm::CallBase *Call : Calls) {
    llvm::Function &Callee = *Call->getCalledFunction();
    llvm::InlineCost Cost =
        llvm::getInlineCost(*Call, Params, Analyses.getResult<llvm::TargetIRAnalysis>(Callee), Cache, Library);
    if (!Cost) continue;
    llvm::InlineFunctionInfo Info;
    (void)llvm::InlineFunction(*Call, Info);
  }
  Analyses.invalidate(F, llvm::PreservedAnalyses::none());
}

}  // namespace

void UnrollTableWalks(llvm::Module &M) {
  std::vector<llvm::Function *> Candidates;
  for (llvm::Function &F : M)
    if (!F.isDeclaration() && F.hasOptSize() && !F.hasOptNone()) Candidates.push_back(&F);
  if (Candidates.empty()) return;
  IrAnalyses Analyses;
  llvm::FunctionAnalysisManager &FAM = Analyses.Functions;
  bool Changed = false;
  for (llvm::Function *F : Candidates) {
    // A cheap look first: most functions call through no constant table.
    llvm::SmallPtrSet<llvm::GlobalVariable *, 4> Tables;
    bool Any = false;
    for (llvm::Instruction &I : llvm::instructions(*F))
      if (auto *Call = llvm::dyn_cast<llvm::CallBase>(&I))
        Any |= CallsThroughTable(*Call, FAM.getResult<llvm::LoopAnalysis>(*F), Tables);
    FAM.clear(*F, F->getName());
    if (!Any) continue;
    // The copy is transformed; F stays as it is unless the copy comes out smaller.
    llvm::ValueToValueMapTy Map;
    llvm::Function *Copy = llvm::CloneFunction(F, Map);
    Tables.clear();
    if (!MarkTableWalks(*Copy, FAM, Tables)) {
      FAM.clear(*Copy, Copy->getName());
      Copy->eraseFromParent();
      continue;
    }
    llvm::FunctionPassManager Unroll;
    Unroll.addPass(llvm::createFunctionToLoopPassAdaptor(
        llvm::LoopFullUnrollPass(2, /*OnlyWhenForced=*/true, /*ForgetSCEV=*/false)));
    Unroll.addPass(llvm::InstCombinePass());
    Unroll.addPass(llvm::SimplifyCFGPass());
    Unroll.run(*Copy, FAM);
    InlineTableFunctions(*Copy, Tables, FAM);
    llvm::FunctionPassManager Clean;
    Clean.addPass(llvm::InstCombinePass());
    Clean.addPass(llvm::SimplifyCFGPass());
    Clean.run(*Copy, FAM);
    FAM.clear(*Copy, Copy->getName());
    if (llvm::verifyFunction(*Copy) || CodeSize(*Copy) >= CodeSize(*F) + TableSavings(*F, Tables)) {
      Copy->eraseFromParent();
      continue;
    }
    // The copy takes F's place in the module (its order is the image's) and its name.
    Copy->removeFromParent();
    M.getFunctionList().insert(F->getIterator(), Copy);
    F->replaceAllUsesWith(Copy);
    Copy->takeName(F);
    F->eraseFromParent();
    Changed = true;
  }
  if (!Changed) return;
  // The tables no walk reads any more, and what only they named.
  llvm::GlobalDCEPass().run(M, Analyses.Modules);
}

}  // namespace ebccc
