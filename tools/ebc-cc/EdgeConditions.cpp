#include "tools/ebc-cc/EdgeConditions.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "llvm/Analysis/InstructionSimplify.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/Local.h"
#include "llvm/Transforms/Utils/ValueMapper.h"
#include "llvm/Transforms/Utils/SSAUpdater.h"

namespace ebccc {
namespace {

// Blocks of more edges than this are left as they are: the lookups of a phi's input by
// block are linear, and a switch of thousands of cases has nothing to settle.
constexpr unsigned kMaxEdges = 512;

// V, or what the phis of one input (those that close loops) that it is pass on.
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

using Edges = std::vector<std::pair<llvm::BasicBlock *, llvm::BasicBlock *>>;

// Moves each edge From -> B of Threads to its To (no successor of From yet). To's phis
// take on the new edge what they took from B: B's phis as they were on the old one, or
// Decided(V, To) for a value V of B that is no phi. B no longer dominates what it
// reached: its phis meet the values of the moved edges where the paths now join.
void MoveEdges(llvm::BasicBlock &B, const Edges &Threads,
               const std::function<llvm::Value *(llvm::Value *, llvm::BasicBlock *)> &Decided) {
  std::vector<llvm::Instruction *> Phis;
  for (llvm::PHINode &P : B.phis()) Phis.push_back(&P);
  std::vector<std::vector<llvm::Value *>> OnEdge(Phis.size());
  for (size_t P = 0; P < Phis.size(); ++P)
    for (auto &[From, To] : Threads)
      OnEdge[P].push_back(llvm::cast<llvm::PHINode>(Phis[P])->getIncomingValueForBlock(From));
  // The bit casts of B (of its phis) are made again on each moved edge.
  for (llvm::Instruction &I : B) {
    auto *Cast = llvm::dyn_cast<llvm::BitCastInst>(&I);
    if (!Cast) continue;
    auto Operand = std::find(Phis.begin(), Phis.end(), Cast->getOperand(0));
    std::vector<llvm::Value *> Casts;
    for (size_t T = 0; T < Threads.size(); ++T) {
      llvm::Value *Source = Operand == Phis.end() ? Cast->getOperand(0) : OnEdge[Operand - Phis.begin()][T];
      Casts.push_back(
          new llvm::BitCastInst(Source, Cast->getType(), Cast->getName(), Threads[T].first->getTerminator()));
    }
    Phis.push_back(Cast);
    OnEdge.push_back(std::move(Casts));
  }
  for (size_t T = 0; T < Threads.size(); ++T) {
    auto [From, To] = Threads[T];
    llvm::Instruction *Term = From->getTerminator();
    for (unsigned S = 0; S < Term->getNumSuccessors(); ++S) {
      if (Term->getSuccessor(S) != &B) continue;
      for (llvm::PHINode &Q : To->phis()) {
        llvm::Value *V = Q.getIncomingValueForBlock(&B);
        auto *Own = llvm::dyn_cast<llvm::Instruction>(V);
        if (Own && Own->getParent() == &B && !llvm::is_contained(Phis, Own)) V = Decided(V, To);
        for (size_t P = 0; P < Phis.size(); ++P)
          if (V == Phis[P]) V = OnEdge[P][T];
        Q.addIncoming(V, From);
      }
      B.removePredecessor(From, /*KeepOneInputPHIs=*/true);
      Term->setSuccessor(S, To);
    }
  }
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
    // A phi that is its own input on an edge (unchanged around a loop) holds there what
    // reaches that edge's block: the updater finds it.
    for (size_t T = 0; T < Threads.size(); ++T)
      if (OnEdge[P][T] != Phis[P]) Update.AddAvailableValue(Threads[T].first, OnEdge[P][T]);
    for (llvm::Use *U : Uses) Update.RewriteUse(*U);
  }
}

// The distinct predecessors of B other than B whose branch or switch To can take.
std::vector<llvm::BasicBlock *> MovablePredecessors(llvm::BasicBlock &B) {
  std::vector<llvm::BasicBlock *> Result;
  std::set<llvm::BasicBlock *> Seen;
  for (llvm::BasicBlock *From : llvm::predecessors(&B)) {
    auto *Term = From->getTerminator();
    if (From != &B && Seen.insert(From).second &&
        (llvm::isa<llvm::BranchInst>(Term) || llvm::isa<llvm::SwitchInst>(Term)))
      Result.push_back(From);
  }
  return Result;
}

// Whether From -> To can be added: a phi of To takes one value from each block.
bool NewEdge(llvm::BasicBlock *From, llvm::BasicBlock *To, llvm::BasicBlock &B) {
  return To != &B && !llvm::is_contained(llvm::successors(From), To);
}

bool ThreadBlock(llvm::BasicBlock &B) {
  llvm::ICmpInst *Compare;
  llvm::PHINode *Phi;
  llvm::Value *X;
  if (!ThreadableBlock(B, Compare, Phi, X) || Phi->getNumIncomingValues() > kMaxEdges) return false;
  auto *Branch = llvm::cast<llvm::BranchInst>(B.getTerminator());
  Edges Threads;
  for (llvm::BasicBlock *From : MovablePredecessors(B)) {
    auto *K = llvm::dyn_cast<llvm::ConstantInt>(Phi->getIncomingValueForBlock(From));
    std::optional<EdgeFact> Fact = K ? KnownAt(X, From) : std::nullopt;
    std::optional<bool> Equal = Fact ? EqualOnEdge(*Fact, K->getValue()) : std::nullopt;
    if (!Equal) continue;
    bool Taken = *Equal == (Compare->getPredicate() == llvm::CmpInst::ICMP_EQ);
    llvm::BasicBlock *To = Branch->getSuccessor(Taken ? 0 : 1);
    if (NewEdge(From, To, B)) Threads.push_back({From, To});
  }
  if (Threads.empty()) return false;
  MoveEdges(B, Threads, [&](llvm::Value *, llvm::BasicBlock *To) {
    return llvm::ConstantInt::getBool(Compare->getContext(), To == Branch->getSuccessor(0));
  });
  if (llvm::pred_empty(&B)) llvm::DeleteDeadBlock(&B);
  return true;
}

// B's switch on Phi, a phi of B, where B holds nothing else.
llvm::SwitchInst *SwitchOnPhi(llvm::BasicBlock &B, llvm::PHINode *&Phi) {
  auto *Switch = llvm::dyn_cast<llvm::SwitchInst>(B.getTerminator());
  Phi = Switch ? llvm::dyn_cast<llvm::PHINode>(Switch->getCondition()) : nullptr;
  if (!Phi || Phi->getParent() != &B || Phi->getNumIncomingValues() > kMaxEdges) return nullptr;
  // Bit casts (what loop strength reduction leaves) are made again on the moved edges.
  for (const llvm::Instruction &I : B) {
    auto *Cast = llvm::dyn_cast<llvm::BitCastInst>(&I);
    auto *Operand = Cast ? llvm::dyn_cast<llvm::Instruction>(Cast->getOperand(0)) : nullptr;
    if (Cast && (!Operand || Operand->getParent() != &B || llvm::isa<llvm::PHINode>(Operand))) continue;
    if (!llvm::isa<llvm::PHINode>(I) && !llvm::isa<llvm::DbgInfoIntrinsic>(I) && &I != Switch) return nullptr;
  }
  return Switch;
}

// The edges into B's switch on Phi whose input is a constant go to that value's case;
// those of B's loop only: an edge into the loop saves one switch, and where it meets
// the loop's edges its values take phis.
bool ThreadSwitch(llvm::BasicBlock &B) {
  llvm::PHINode *Phi;
  llvm::SwitchInst *Switch = SwitchOnPhi(B, Phi);
  if (!Switch) return false;
  llvm::DominatorTree Dominators(*B.getParent());
  Edges Threads;
  for (llvm::BasicBlock *From : MovablePredecessors(B))
    if (auto *K = llvm::dyn_cast<llvm::ConstantInt>(Phi->getIncomingValueForBlock(From));
        K && Dominators.dominates(&B, From)) {
      llvm::BasicBlock *To = Switch->findCaseValue(K)->getCaseSuccessor();
      if (NewEdge(From, To, B)) Threads.push_back({From, To});
    }
  if (Threads.empty()) return false;
  MoveEdges(B, Threads, [](llvm::Value *V, llvm::BasicBlock *) { return V; });
  return true;
}

// Instructions a block copied onto edges may hold (debug intrinsics aside), and
// instructions all copies of a function may add.
constexpr unsigned kCopiedBlockSize = 8, kCopiedTotal = 1024;

// Whether M can be copied: a branch ends it, and it holds a few instructions that
// compute or access memory and nothing else (no calls, no allocas).
bool Copyable(const llvm::BasicBlock &M) {
  if (!llvm::isa<llvm::BranchInst>(M.getTerminator()) || llvm::is_contained(llvm::successors(&M), &M)) return false;
  unsigned Size = 0;
  for (const llvm::Instruction &I : M) {
    if (llvm::isa<llvm::PHINode>(I) || llvm::isa<llvm::DbgInfoIntrinsic>(I) || I.isTerminator()) continue;
    if (llvm::isa<llvm::CallBase>(I) || llvm::isa<llvm::AllocaInst>(I) || I.isEHPad() || ++Size > kCopiedBlockSize)
      return false;
    if (auto *L = llvm::dyn_cast<llvm::LoadInst>(&I); L && !L->isSimple()) return false;
    if (auto *S = llvm::dyn_cast<llvm::StoreInst>(&I); S && !S->isSimple()) return false;
    if (I.mayHaveSideEffects() && !llvm::isa<llvm::StoreInst>(I)) return false;
  }
  return true;
}

// M is copied onto each edge into it on which Passed, a phi of M, is a constant: a new
// block on the edge holds the copy, simplified for that constant, whose edges then
// carry what M computes from it. Returns the instructions copied (none past Budget).
unsigned CopyOntoEdges(llvm::BasicBlock &M, llvm::PHINode &Passed, unsigned Budget) {
  if (!Copyable(M) || Passed.getNumIncomingValues() > kMaxEdges) return 0;
  std::vector<llvm::BasicBlock *> Froms;
  for (llvm::BasicBlock *From : MovablePredecessors(M))
    if (llvm::isa<llvm::ConstantInt>(Passed.getIncomingValueForBlock(From))) Froms.push_back(From);
  unsigned Size = 0;
  for (const llvm::Instruction &I : M) Size += !llvm::isa<llvm::PHINode>(I) && !llvm::isa<llvm::DbgInfoIntrinsic>(I);
  if (Froms.empty() || Froms.size() * Size > Budget) return 0;
  llvm::LLVMContext &Context = M.getContext();
  const llvm::DataLayout &DL = M.getModule()->getDataLayout();
  std::vector<llvm::ValueToValueMapTy> Maps(Froms.size());
  std::vector<llvm::BasicBlock *> Copies;
  for (size_t K = 0; K < Froms.size(); ++K) {
    llvm::BasicBlock *From = Froms[K];
    llvm::ValueToValueMapTy &Map = Maps[K];
    auto *Copy = llvm::BasicBlock::Create(Context, M.getName(), M.getParent(), From->getNextNode());
    Copies.push_back(Copy);
    for (llvm::PHINode &P : M.phis()) Map[&P] = P.getIncomingValueForBlock(From);
    llvm::Instruction *Term = From->getTerminator();
    for (unsigned S = 0; S < Term->getNumSuccessors(); ++S)
      if (Term->getSuccessor(S) == &M) {
        M.removePredecessor(From, /*KeepOneInputPHIs=*/true);
        Term->setSuccessor(S, Copy);
      }
    for (llvm::Instruction &I : M) {
      if (llvm::isa<llvm::PHINode>(I)) continue;
      llvm::Instruction *C = I.clone();
      C->setName(I.getName());
      Copy->getInstList().push_back(C);
      llvm::RemapInstruction(C, Map, llvm::RF_NoModuleLevelChanges | llvm::RF_IgnoreMissingLocals);
      Map[&I] = C;
      if (llvm::Value *V = llvm::SimplifyInstruction(C, DL); V && !C->isTerminator()) {
        Map[&I] = V;
        C->replaceAllUsesWith(V);
        C->eraseFromParent();
      }
    }
    for (llvm::BasicBlock *To : llvm::successors(Copy))
      for (llvm::PHINode &Q : To->phis()) {
        llvm::Value *V = Q.getIncomingValueForBlock(&M);
        auto It = Map.find(V);
        Q.addIncoming(It != Map.end() ? static_cast<llvm::Value *>(It->second) : V, Copy);
      }
    // A condition it leaves unused stays: the maps hold it.
    llvm::ConstantFoldTerminator(Copy, /*DeleteDeadConditions=*/false);
  }
  // M's values outside M (and by its phis) meet their copies' where the paths join (the
  // copies use copies, and the phi inputs from them were set above).
  for (llvm::Instruction &I : M) {
    if (I.isTerminator() || I.getType()->isVoidTy()) continue;
    std::vector<llvm::Use *> Uses;
    for (llvm::Use &U : I.uses()) {
      auto *User = llvm::cast<llvm::Instruction>(U.getUser());
      if (User->getParent() != &M || llvm::isa<llvm::PHINode>(User)) Uses.push_back(&U);
    }
    if (Uses.empty()) continue;
    llvm::SSAUpdater Update;
    Update.Initialize(I.getType(), I.getName());
    Update.AddAvailableValue(&M, &I);
    for (size_t K = 0; K < Copies.size(); ++K)
      if (Maps[K][&I] != &I) Update.AddAvailableValue(Copies[K], Maps[K][&I]);
    for (llvm::Use *U : Uses) Update.RewriteUse(*U);
  }
  return static_cast<unsigned>(Froms.size()) * Size;
}

// The first predecessor of M, not yet Seen, whose input to Passed is a phi of its own.
llvm::BasicBlock *PassingPredecessor(llvm::BasicBlock &M, llvm::PHINode &Passed,
                                     const std::set<llvm::BasicBlock *> &Seen, llvm::PHINode *&Phi) {
  if (Passed.getNumIncomingValues() > kMaxEdges) return nullptr;
  for (llvm::BasicBlock *N : MovablePredecessors(M)) {
    Phi = llvm::dyn_cast<llvm::PHINode>(Passed.getIncomingValueForBlock(N));
    if (Phi && Phi->getParent() == N && !Seen.count(N)) return N;
  }
  return nullptr;
}

// Makes the edges into M carry constants of Passed where they can: the blocks up to
// Depth before it that pass a phi of their own on are copied onto their edges first.
void CopyForConstants(llvm::BasicBlock &M, llvm::PHINode &Passed, unsigned Depth, unsigned &Budget,
                      std::set<llvm::BasicBlock *> &Seen) {
  llvm::PHINode *Phi;
  while (Depth > 0) {
    llvm::BasicBlock *N = PassingPredecessor(M, Passed, Seen, Phi);
    if (!N) break;
    Seen.insert(N);
    CopyForConstants(*N, *Phi, Depth - 1, Budget, Seen);
  }
  Budget -= CopyOntoEdges(M, Passed, Budget);
}

}  // namespace

void FoldComparePhis(llvm::Function &F) {
  for (llvm::BasicBlock &B : F) {
    std::vector<llvm::PHINode *> Folded;
    for (llvm::PHINode &P : B.phis()) {
      if (!P.getType()->isIntegerTy(1) || P.getNumIncomingValues() < 2 || P.getNumIncomingValues() > kMaxEdges)
        continue;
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
  // Where a moved edge meets the others, its values take phis, whose copies may cost
  // more than the compare: not for size.
  if (F.hasOptSize()) return;
  std::vector<llvm::BasicBlock *> Blocks;
  for (llvm::BasicBlock &B : F) Blocks.push_back(&B);
  for (llvm::BasicBlock *B : Blocks) ThreadBlock(*B);
}

void ThreadKnownSwitches(llvm::Function &F) {
  if (F.hasOptSize()) return;  // as above
  std::vector<llvm::BasicBlock *> Switches;
  for (llvm::BasicBlock &B : F) {
    llvm::PHINode *Phi;
    if (SwitchOnPhi(B, Phi)) Switches.push_back(&B);
  }
  const unsigned Initial = F.hasOptNone() ? 0 : kCopiedTotal;
  unsigned Budget = Initial;
  bool Changed = false;
  for (llvm::BasicBlock *B : Switches) {
    llvm::PHINode *Phi;
    if (!SwitchOnPhi(*B, Phi)) continue;
    std::set<llvm::BasicBlock *> Seen;
    llvm::PHINode *Passed;
    while (llvm::BasicBlock *M = Budget ? PassingPredecessor(*B, *Phi, Seen, Passed) : nullptr) {
      Seen.insert(M);
      CopyForConstants(*M, *Passed, 2, Budget, Seen);
    }
    Changed |= ThreadSwitch(*B);
  }
  // Blocks the copies and the moved edges left without a predecessor.
  if (Changed || Budget != Initial) llvm::removeUnreachableBlocks(F);
}

}  // namespace ebccc
