#include "tools/ebc-cc/IrLowering.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/CodeGen/ExpandReductions.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/PassManager.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Transforms/Scalar/DCE.h"
#include "llvm/Transforms/Scalar/LoopStrengthReduce.h"
#include "llvm/Transforms/Scalar/Scalarizer.h"
#include "llvm/Transforms/Utils/Local.h"
#include "tools/ebc-cc/IrAnalyses.h"

namespace ebccc {
namespace {

// Lane K of a vector the scalarizer left behind, as a scalar built before At: from the
// insertions that rebuilt it, a constant, a freeze of either, or an integer cast to the
// vector (lane 0 lowest, the data being little-endian); null where it cannot be found.
llvm::Value *LaneOf(llvm::Value *V, uint64_t K, llvm::Instruction *At) {
  for (;;) {
    if (auto *Insert = llvm::dyn_cast<llvm::InsertElementInst>(V)) {
      auto *Index = llvm::dyn_cast<llvm::ConstantInt>(Insert->getOperand(2));
      if (!Index) return nullptr;
      if (Index->getZExtValue() == K) return Insert->getOperand(1);
      V = Insert->getOperand(0);
      continue;
    }
    if (auto *C = llvm::dyn_cast<llvm::Constant>(V)) return C->getAggregateElement(static_cast<unsigned>(K));
    llvm::IRBuilder<> Build(At);
    if (auto *Freeze = llvm::dyn_cast<llvm::FreezeInst>(V)) {
      llvm::Value *Lane = LaneOf(Freeze->getOperand(0), K, At);
      return Lane ? Build.CreateFreeze(Lane) : nullptr;
    }
    auto *Cast = llvm::dyn_cast<llvm::BitCastInst>(V);
    auto *Vector = Cast ? llvm::dyn_cast<llvm::FixedVectorType>(Cast->getDestTy()) : nullptr;
    if (!Vector || !Cast->getSrcTy()->isIntegerTy() || !Vector->getElementType()->isIntegerTy()) return nullptr;
    uint64_t Bits = Vector->getElementType()->getIntegerBitWidth();
    return Build.CreateTrunc(Build.CreateLShr(Cast->getOperand(0), K * Bits), Vector->getElementType());
  }
}

// What the scalarizer leaves of vectors: lanes read out of rebuilt vectors, and vectors
// cast to integers (a lane-wise compare turned into a bit mask). Lanes that LaneOf finds
// replace those reads, and a cast becomes the OR of its lanes' bits; anything else
// stays, and the back end refuses it.
void LowerVectorResidue(llvm::Function &F) {
  std::vector<llvm::Instruction *> Work;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) {
      auto *Cast = llvm::dyn_cast<llvm::BitCastInst>(&I);
      if (llvm::isa<llvm::ExtractElementInst>(I) ||
          (Cast && Cast->getSrcTy()->isVectorTy() && Cast->getDestTy()->isIntegerTy()))
        Work.push_back(&I);
    }
  bool Changed = false;
  for (llvm::Instruction *I : Work) {
    llvm::Value *Scalar = nullptr;
    if (auto *Extract = llvm::dyn_cast<llvm::ExtractElementInst>(I)) {
      if (auto *Index = llvm::dyn_cast<llvm::ConstantInt>(Extract->getIndexOperand()))
        Scalar = LaneOf(Extract->getVectorOperand(), Index->getZExtValue(), I);
    } else {
      auto *Vector = llvm::dyn_cast<llvm::FixedVectorType>(I->getOperand(0)->getType());
      if (!Vector || !Vector->getElementType()->isIntegerTy()) continue;
      uint64_t Bits = Vector->getElementType()->getIntegerBitWidth();
      llvm::IRBuilder<> Build(I);
      llvm::Value *Result = llvm::ConstantInt::get(I->getType(), 0);
      for (unsigned K = 0; K < Vector->getNumElements() && Result; ++K) {
        llvm::Value *Lane = LaneOf(I->getOperand(0), K, I);
        if (!Lane) Result = nullptr;
        if (!Lane || llvm::isa<llvm::UndefValue>(Lane)) continue;
        Result = Build.CreateOr(Result, Build.CreateShl(Build.CreateZExt(Lane, I->getType()), K * Bits));
      }
      Scalar = Result;
    }
    if (!Scalar) continue;
    I->replaceAllUsesWith(Scalar);
    Changed = true;
  }
  // The reads and casts replaced, and the vectors only they used, go.
  while (Changed) {
    Changed = false;
    for (llvm::BasicBlock &B : F)
      for (llvm::Instruction &I : llvm::make_early_inc_range(llvm::reverse(B)))
        if (llvm::isInstructionTriviallyDead(&I)) {
          I.eraseFromParent();
          Changed = true;
        }
  }
}

// Constant expressions other than addresses (a global, plus offsets, cast) become
// instructions before their user, so that one selector serves both. For a phi the
// instruction goes at the end of the incoming block.
bool IsAddressConstant(const llvm::ConstantExpr *CE) {
  switch (CE->getOpcode()) {
    case llvm::Instruction::GetElementPtr:
      for (unsigned I = 1; I < CE->getNumOperands(); ++I)
        if (!llvm::isa<llvm::ConstantInt>(CE->getOperand(I))) return false;
      [[fallthrough]];
    case llvm::Instruction::BitCast:
    case llvm::Instruction::AddrSpaceCast:
    case llvm::Instruction::PtrToInt:
    case llvm::Instruction::IntToPtr: {
      auto *Inner = llvm::dyn_cast<llvm::ConstantExpr>(CE->getOperand(0));
      return !Inner || IsAddressConstant(Inner);
    }
    default: return false;
  }
}

void ExpandOperands(llvm::Instruction &I) {
  for (unsigned K = 0; K < I.getNumOperands(); ++K) {
    auto *CE = llvm::dyn_cast<llvm::ConstantExpr>(I.getOperand(K));
    if (!CE || IsAddressConstant(CE)) continue;
    llvm::Instruction *Expanded = CE->getAsInstruction();
    if (auto *Phi = llvm::dyn_cast<llvm::PHINode>(&I))
      Expanded->insertBefore(Phi->getIncomingBlock(K)->getTerminator());
    else
      Expanded->insertBefore(&I);
    Expanded->setDebugLoc(I.getDebugLoc());
    I.setOperand(K, Expanded);
    ExpandOperands(*Expanded);
  }
}

// The pointer a global's address plus constant offsets stands for: the global, or a
// constant GEP of it with constant indices (through casts); null for anything else.
llvm::GlobalVariable *GlobalOf(llvm::Value *Pointer, llvm::GEPOperator *&Offsets) {
  Offsets = nullptr;
  llvm::Value *V = Pointer->stripPointerCasts();
  if (auto *CE = llvm::dyn_cast<llvm::ConstantExpr>(V); CE && CE->getOpcode() == llvm::Instruction::GetElementPtr) {
    auto *G = llvm::cast<llvm::GEPOperator>(CE);
    if (!G->hasAllConstantIndices()) return nullptr;
    Offsets = G;
    V = G->getPointerOperand()->stripPointerCasts();
  }
  return llvm::dyn_cast<llvm::GlobalVariable>(V);
}

// Strength reduction leaves byte steps from the addresses of a global's rows, one address
// a row: (G + 40 * k) + Step. Each becomes (G + Step) + 40 * k, G + Step made once where
// Step is, so that the rows are the constant indexes of accesses from one register.
void ShareStepsFromGlobals(llvm::Function &F) {
  llvm::LLVMContext &Context = F.getContext();
  llvm::Type *Byte = llvm::Type::getInt8Ty(Context);
  std::map<std::pair<llvm::GlobalVariable *, llvm::Value *>, llvm::Instruction *> Shared;
  std::vector<llvm::GetElementPtrInst *> Work;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B)
      if (auto *G = llvm::dyn_cast<llvm::GetElementPtrInst>(&I);
          G && G->getNumIndices() == 1 && G->getSourceElementType() == Byte &&
          !llvm::isa<llvm::Constant>(G->getOperand(1)) && llvm::isa<llvm::Constant>(G->getPointerOperand()))
        Work.push_back(G);
  for (llvm::GetElementPtrInst *G : Work) {
    llvm::GEPOperator *Offsets;
    llvm::GlobalVariable *Global = GlobalOf(G->getPointerOperand(), Offsets);
    llvm::Value *Step = G->getOperand(1);
    if (!Global) continue;
    llvm::Instruction *&Base = Shared[{Global, Step}];
    if (!Base) {
      llvm::Instruction *At = &*F.getEntryBlock().getFirstInsertionPt();
      if (auto *S = llvm::dyn_cast<llvm::Instruction>(Step))
        At = llvm::isa<llvm::PHINode>(S) ? &*S->getParent()->getFirstInsertionPt() : S->getNextNode();
      llvm::IRBuilder<> Build(At);
      Base = llvm::cast<llvm::Instruction>(
          Build.CreateGEP(Byte, Build.CreateBitCast(Global, Byte->getPointerTo()), Step, "step"));
    }
    llvm::IRBuilder<> Build(G);
    llvm::Value *Address = Base;
    if (Offsets) {
      std::vector<llvm::Value *> Indices(Offsets->idx_begin(), Offsets->idx_end());
      llvm::Value *Typed = Build.CreateBitCast(Base, Offsets->getPointerOperandType());
      Address = Build.CreateGEP(Offsets->getSourceElementType(), Typed, Indices);
    }
    G->replaceAllUsesWith(Build.CreateBitCast(Address, G->getType()));
    G->eraseFromParent();
  }
}

// Accesses of one row at constant columns, G[r][0], G[r][1] ...: each GEP whose indices
// end in constants after a variable one becomes the row's address, made once a block at
// the first of them, plus those constants, which the accesses take as their index.
void ShareRowAddresses(llvm::Function &F) {
  llvm::Type *Index = llvm::Type::getInt64Ty(F.getContext());
  for (llvm::BasicBlock &B : F) {
    using Key = std::pair<llvm::Type *, std::vector<llvm::Value *>>;  // the pointer, then the row's indices
    std::map<Key, std::vector<llvm::GetElementPtrInst *>> Rows;
    std::vector<Key> Order;
    for (llvm::Instruction &I : B) {
      auto *G = llvm::dyn_cast<llvm::GetElementPtrInst>(&I);
      if (!G || G->getType()->isVectorTy()) continue;
      unsigned Last = 0;  // operand of the last variable index
      for (unsigned K = 1; K < G->getNumOperands(); ++K)
        if (!llvm::isa<llvm::Constant>(G->getOperand(K))) Last = K;
      if (Last == 0 || Last + 1 == G->getNumOperands()) continue;
      Key Row{G->getSourceElementType(), std::vector<llvm::Value *>(G->op_begin(), G->op_begin() + Last + 1)};
      std::vector<llvm::GetElementPtrInst *> &Uses = Rows[Row];
      if (Uses.empty()) Order.push_back(Row);
      Uses.push_back(G);
    }
    for (const Key &Row : Order) {
      const std::vector<llvm::GetElementPtrInst *> &Uses = Rows[Row];
      if (Uses.size() < 2) continue;
      std::vector<llvm::Value *> RowIndices(Row.second.begin() + 1, Row.second.end());
      bool InBounds = std::all_of(Uses.begin(), Uses.end(), [](auto *G) { return G->isInBounds(); });
      llvm::IRBuilder<> Build(Uses.front());
      llvm::Value *Address = InBounds ? Build.CreateInBoundsGEP(Row.first, Row.second[0], RowIndices, "row")
                                      : Build.CreateGEP(Row.first, Row.second[0], RowIndices, "row");
      llvm::Type *RowType = llvm::GetElementPtrInst::getIndexedType(Row.first, RowIndices);
      for (llvm::GetElementPtrInst *G : Uses) {
        std::vector<llvm::Value *> Columns = {llvm::ConstantInt::get(Index, 0)};
        Columns.insert(Columns.end(), G->op_begin() + static_cast<std::ptrdiff_t>(Row.second.size()), G->op_end());
        Build.SetInsertPoint(G);
        llvm::Value *Column =
            InBounds ? Build.CreateInBoundsGEP(RowType, Address, Columns) : Build.CreateGEP(RowType, Address, Columns);
        G->replaceAllUsesWith(Column);
        G->eraseFromParent();
      }
    }
  }
}

// The globals and locals a pointer may point into (through phis and selects), or
// nothing where it may point anywhere else.
std::vector<const llvm::Value *> ObjectsOf(const llvm::Value *Pointer, llvm::LoopInfo &Loops) {
  llvm::SmallVector<const llvm::Value *, 4> Objects;
  llvm::getUnderlyingObjects(Pointer, Objects, &Loops);
  for (const llvm::Value *O : Objects)
    if (!llvm::isa<llvm::GlobalVariable>(O) && !llvm::isa<llvm::AllocaInst>(O)) return {};
  return {Objects.begin(), Objects.end()};
}

// Whether nothing in loop L can write what Load reads: the stores of L write other
// globals or locals than the one Load reads, and L calls nothing.
bool NothingInLoopWrites(const llvm::Loop &L, const llvm::LoadInst &Load, llvm::LoopInfo &Loops) {
  std::vector<const llvm::Value *> Read = ObjectsOf(Load.getPointerOperand(), Loops);
  if (Read.empty()) return false;
  for (const llvm::BasicBlock *B : L.blocks())
    for (const llvm::Instruction &I : *B) {
      if (!I.mayWriteToMemory()) continue;
      auto *Store = llvm::dyn_cast<llvm::StoreInst>(&I);
      if (!Store || !Store->isSimple()) return false;
      std::vector<const llvm::Value *> Written = ObjectsOf(Store->getPointerOperand(), Loops);
      if (Written.empty()) return false;
      for (const llvm::Value *W : Written)
        if (std::find(Read.begin(), Read.end(), W) != Read.end()) return false;
    }
  return true;
}

// A value loaded before a loop for one operation in it, the operation's second operand,
// is loaded there instead, where the operation reads it from memory (use folding): the
// optimizer's loads hoisted out of a loop otherwise hold registers through it, or slots
// loaded once and read each pass. Only where nothing in the loop, nor after the load in
// the loop's preheader, writes what the load reads.
void SinkLoadsIntoLoops(llvm::Function &F) {
  llvm::DominatorTree Dominators(F);
  llvm::LoopInfo Loops(Dominators);
  std::vector<std::pair<llvm::LoadInst *, llvm::BinaryOperator *>> Work;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) {
      auto *Load = llvm::dyn_cast<llvm::LoadInst>(&I);
      if (!Load || !Load->isSimple() || !Load->hasOneUse() || !Load->getType()->isIntegerTy() ||
          (Load->getType()->getIntegerBitWidth() != 32 && Load->getType()->getIntegerBitWidth() != 64))
        continue;
      auto *Use = llvm::dyn_cast<llvm::BinaryOperator>(*Load->user_begin());
      if (!Use || Use->getOperand(0) == Use->getOperand(1)) continue;
      if (Use->getOperand(1) != Load && !Use->isCommutative()) continue;
      llvm::Loop *L = Loops.getLoopFor(Use->getParent());
      if (!L || L->getLoopPreheader() != &B || !NothingInLoopWrites(*L, *Load, Loops)) continue;
      bool Written = false;
      for (llvm::Instruction *After = Load->getNextNode(); After && !Written; After = After->getNextNode())
        Written = After->mayWriteToMemory();
      if (!Written) Work.push_back({Load, Use});
    }
  for (auto [Load, Use] : Work) {
    if (Use->getOperand(1) != Load) Use->swapOperands();
    // A variable bound to the value before the loop is not there yet: optimized out.
    llvm::replaceDbgUsesWithUndef(Load);
    Load->moveBefore(Use);
  }
}

}  // namespace

void LowerVectors(llvm::Module &M) {
  static bool Configured = [] {
    const char *Args[] = {"ebc-cc", "-scalarize-load-store"};
    return llvm::cl::ParseCommandLineOptions(2, Args, "", &llvm::errs());
  }();
  (void)Configured;
  IrAnalyses Analyses;
  llvm::FunctionPassManager FPM;
  FPM.addPass(llvm::ExpandReductionsPass());
  FPM.addPass(llvm::ScalarizerPass());
  FPM.addPass(llvm::DCEPass());
  FPM.addPass(llvm::createFunctionToLoopPassAdaptor(llvm::LoopStrengthReducePass()));
  llvm::ModulePassManager MPM;
  MPM.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(FPM)));
  MPM.run(M, Analyses.Modules);
  for (llvm::Function &F : M) {
    LowerVectorResidue(F);
    if (F.isDeclaration()) continue;
    ShareStepsFromGlobals(F);
    ShareRowAddresses(F);
    SinkLoadsIntoLoops(F);
  }
}

void ExpandConstantExpressions(llvm::Function &F) {
  std::vector<llvm::Instruction *> All;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) All.push_back(&I);
  for (llvm::Instruction *I : All) ExpandOperands(*I);
}

}  // namespace ebccc
