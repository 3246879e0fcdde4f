#include "tools/ebc-cc/EdgeConditions.h"

#include <optional>
#include <set>
#include <vector>

#include "llvm/IR/CFG.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/SSAUpdater.h"

namespace ebccc {
namespace {

// V, or what the phis of one input (those that close loops) it is pass on.
llvm::Value *ThroughSingleInputs(llvm::Value *V) {
  for (auto *P = llvm::dyn_cast<llvm::PHINode>(V); P && P->getNumIncomingValues() == 1;
       P = llvm::dyn_cast<llvm::PHINode>(V))
    V = P->getIncomingValue(0);
  return V;
}

// The phi of B whose input on every edge is Inputs' on that edge, if B has one.
llvm::PHINode *JoiningPhi(llvm::BasicBlock &B, const llvm::PHINode &Like, const std::vector<llvm::Value *> &Inputs) {
  for (llvm::PHINode &Q : B.phis()) {
    if (&Q == &Like || Q.getType() != Inputs.front()->getType()) continue;
    bool Same = true;
    for (unsigned K = 0; K < Like.getNumIncomingValues() && Same; ++K)
      Same = ThroughSingleInputs(Q.getIncomingValueForBlock(Like.getIncomingBlock(K))) == Inputs[K];
    if (Same) return &Q;
  }
  return nullptr;
}

// What an edge into a block tells of X: X equals Equal, or X is none of Excluded.
struct EdgeFact {
  std::optional<llvm::APInt> Equal;
  std::vector<llvm::APInt> Excluded;
};

// What X is known to be at the end of From, from the switch or the equality branch on X
// that the single-predecessor blocks above From lead down from (X, a value, is the same
// all along them).
std::optional<EdgeFact> KnownAt(const llvm::Value *X, const llvm::BasicBlock *From) {
  const llvm::BasicBlock *Below = From;
  for (unsigned Step = 0; Step < 8; ++Step) {
    const llvm::BasicBlock *Above = Below->getSinglePredecessor();
    if (!Above) return std::nullopt;
    if (auto *Switch = llvm::dyn_cast<llvm::SwitchInst>(Above->getTerminator());
        Switch && Switch->getCondition() == X) {
      EdgeFact Fact;
      unsigned Edges = 0;
      for (auto &Case : Switch->cases()) {
        if (Case.getCaseSuccessor() == Below) {
          Fact.Equal = Case.getCaseValue()->getValue();
          ++Edges;
        }
        Fact.Excluded.push_back(Case.getCaseValue()->getValue());
      }
      if (Switch->getDefaultDest() == Below) {
        if (Edges != 0) return std::nullopt;
        Fact.Equal.reset();
        return Fact;
      }
      if (Edges != 1) return std::nullopt;
      Fact.Excluded.clear();
      return Fact;
    }
    auto *Branch = llvm::dyn_cast<llvm::BranchInst>(Above->getTerminator());
    auto *Compare =
        Branch && Branch->isConditional() ? llvm::dyn_cast<llvm::ICmpInst>(Branch->getCondition()) : nullptr;
    auto *Value = Compare ? llvm::dyn_cast<llvm::ConstantInt>(Compare->getOperand(1)) : nullptr;
    if (Value && Compare->getOperand(0) == X && Compare->isEquality() &&
        Branch->getSuccessor(0) != Branch->getSuccessor(1)) {
      bool Equal = (Branch->getSuccessor(0) == Below) == (Compare->getPredicate() == llvm::CmpInst::ICMP_EQ);
      EdgeFact Fact;
      if (Equal)
        Fact.Equal = Value->getValue();
      else
        Fact.Excluded.push_back(Value->getValue());
      return Fact;
    }
    Below = Above;
  }
  return std::nullopt;
}

// Whether X == K on an edge with that fact, if the fact tells.
std::optional<bool> EqualOnEdge(const EdgeFact &Fact, const llvm::APInt &K) {
  if (Fact.Equal) return *Fact.Equal == K;
  for (const llvm::APInt &E : Fact.Excluded)
    if (E == K) return false;
  return std::nullopt;
}

// B's branch on Compare, an equality of Phi (of B) with X, where B holds nothing else.
bool ThreadableBlock(llvm::BasicBlock &B, llvm::ICmpInst *&Compare, llvm::PHINode *&Phi, llvm::Value *&X) {
  auto *Branch = llvm::dyn_cast<llvm::BranchInst>(B.getTerminator());
  if (!Branch || !Branch->isConditional()) return false;
  Compare = llvm::dyn_cast<llvm::ICmpInst>(Branch->getCondition());
  if (!Compare || !Compare->isEquality() || !Compare->hasOneUse() || Compare->getParent() != &B) return false;
  // The compare and the branch alone, whatever debug intrinsics lie between (-g changes
  // no code).
  std::vector<const llvm::Instruction *> Rest;
  for (const llvm::Instruction &I : B)
    if (!llvm::isa<llvm::PHINode>(I) && !llvm::isa<llvm::DbgInfoIntrinsic>(I)) Rest.push_back(&I);
  if (Rest.size() != 2 || Rest[0] != Compare) return false;
  for (unsigned K = 0; K < 2; ++K) {
    Phi = llvm::dyn_cast<llvm::PHINode>(Compare->getOperand(K));
    X = Compare->getOperand(1 - K);
    auto *XInst = llvm::dyn_cast<llvm::Instruction>(X);
    if (Phi && Phi->getParent() == &B && (!XInst || XInst->getParent() != &B) && !llvm::isa<llvm::Constant>(X))
      return true;
  }
  return false;
}

bool ThreadBlock(llvm::BasicBlock &B) {
  llvm::ICmpInst *Compare;
  llvm::PHINode *Phi;
  llvm::Value *X;
  if (!ThreadableBlock(B, Compare, Phi, X)) return false;
  auto *Branch = llvm::cast<llvm::BranchInst>(B.getTerminator());
  // The edges whose outcome is known, and where each goes.
  std::vector<std::pair<llvm::BasicBlock *, llvm::BasicBlock *>> Threads;
  std::set<llvm::BasicBlock *> Seen;
  for (llvm::BasicBlock *From : llvm::predecessors(&B)) {
    if (!Seen.insert(From).second || From == &B) continue;
    auto *Term = From->getTerminator();
    if (!llvm::isa<llvm::BranchInst>(Term) && !llvm::isa<llvm::SwitchInst>(Term)) continue;
    auto *K = llvm::dyn_cast<llvm::ConstantInt>(Phi->getIncomingValueForBlock(From));
    if (!K) continue;
    std::optional<EdgeFact> Fact = KnownAt(X, From);
    if (!Fact) continue;
    std::optional<bool> Equal = EqualOnEdge(*Fact, K->getValue());
    if (!Equal) continue;
    bool Taken = *Equal == (Compare->getPredicate() == llvm::CmpInst::ICMP_EQ);
    llvm::BasicBlock *To = Branch->getSuccessor(Taken ? 0 : 1);
    // A phi of To takes one value from each block: From's own edge to To may bring
    // another.
    if (To == &B || llvm::is_contained(llvm::successors(From), To)) continue;
    Threads.push_back({From, To});
  }
  if (Threads.empty()) return false;
  // The values of B's phis on the threaded edges, before the edges move.
  std::vector<llvm::PHINode *> Phis;
  for (llvm::PHINode &P : B.phis()) Phis.push_back(&P);
  std::vector<std::vector<llvm::Value *>> OnEdge(Phis.size());
  for (size_t P = 0; P < Phis.size(); ++P)
    for (auto &[From, To] : Threads) OnEdge[P].push_back(Phis[P]->getIncomingValueForBlock(From));
  for (size_t T = 0; T < Threads.size(); ++T) {
    auto [From, To] = Threads[T];
    llvm::Instruction *Term = From->getTerminator();
    for (unsigned S = 0; S < Term->getNumSuccessors(); ++S) {
      if (Term->getSuccessor(S) != &B) continue;
      for (llvm::PHINode &Q : To->phis()) {
        llvm::Value *V = Q.getIncomingValueForBlock(&B);
        if (V == Compare) {
          V = llvm::ConstantInt::getBool(Compare->getContext(), To == Branch->getSuccessor(0));
        } else {
          for (size_t P = 0; P < Phis.size(); ++P)
            if (V == Phis[P]) V = OnEdge[P][T];
        }
        Q.addIncoming(V, From);
      }
      B.removePredecessor(From, /*KeepOneInputPHIs=*/true);
      Term->setSuccessor(S, To);
    }
  }
  // B no longer dominates what it reached: its phis meet the values of the threaded
  // edges there.
  for (size_t P = 0; P < Phis.size(); ++P) {
    std::vector<llvm::Use *> Uses;
    for (llvm::Use &U : Phis[P]->uses()) {
      auto *User = llvm::cast<llvm::Instruction>(U.getUser());
      if (User->getParent() != &B || llvm::isa<llvm::PHINode>(User)) Uses.push_back(&U);
    }
    if (Uses.empty()) continue;
    llvm::SSAUpdater Update;
    Update.Initialize(Phis[P]->getType(), Phis[P]->getName());
    Update.AddAvailableValue(&B, Phis[P]);
    for (size_t T = 0; T < Threads.size(); ++T) Update.AddAvailableValue(Threads[T].first, OnEdge[P][T]);
    for (llvm::Use *U : Uses) Update.RewriteUse(*U);
  }
  if (llvm::pred_empty(&B)) llvm::DeleteDeadBlock(&B);
  return true;
}

}  // namespace

void FoldComparePhis(llvm::Function &F) {
  for (llvm::BasicBlock &B : F) {
    std::vector<llvm::PHINode *> Folded;
    for (llvm::PHINode &P : B.phis()) {
      if (!P.getType()->isIntegerTy(1) || P.getNumIncomingValues() < 2) continue;
      auto *First = llvm::dyn_cast<llvm::ICmpInst>(ThroughSingleInputs(P.getIncomingValue(0)));
      if (!First || !llvm::isa<llvm::Constant>(First->getOperand(1))) continue;
      std::vector<llvm::Value *> Compared;
      for (llvm::Value *V : P.incoming_values()) {
        auto *C = llvm::dyn_cast<llvm::ICmpInst>(ThroughSingleInputs(V));
        if (!C || C->getPredicate() != First->getPredicate() || C->getOperand(1) != First->getOperand(1)) break;
        Compared.push_back(C->getOperand(0));
      }
      if (Compared.size() != P.getNumIncomingValues()) continue;
      llvm::PHINode *Joined = JoiningPhi(B, P, Compared);
      if (!Joined) continue;
      auto *Compare = llvm::ICmpInst::Create(llvm::Instruction::ICmp, First->getPredicate(), Joined,
                                             First->getOperand(1), P.getName(), &*B.getFirstInsertionPt());
      P.replaceAllUsesWith(Compare);
      Folded.push_back(&P);
    }
    for (llvm::PHINode *P : Folded) {
      std::vector<llvm::Value *> Inputs(P->incoming_values().begin(), P->incoming_values().end());
      P->eraseFromParent();
      // The phis of one input that passed the compares on, left without a use.
      for (llvm::Value *V : Inputs)
        for (auto *Q = llvm::dyn_cast<llvm::PHINode>(V); Q && Q->use_empty() && Q->getNumIncomingValues() == 1;
             Q = llvm::dyn_cast<llvm::PHINode>(V)) {
          V = Q->getIncomingValue(0);
          Q->eraseFromParent();
        }
    }
  }
}

void ThreadKnownCompares(llvm::Function &F) {
  std::vector<llvm::BasicBlock *> Blocks;
  for (llvm::BasicBlock &B : F) Blocks.push_back(&B);
  for (llvm::BasicBlock *B : Blocks) ThreadBlock(*B);
}

}  // namespace ebccc
