#include "tools/ebc-cc/Selection.h"

#include "llvm/IR/CFG.h"
#include "llvm/IR/Dominators.h"

namespace ebccc {

// A phi normally has an input slot that its predecessors write and that the block
// copies into the phi's own slot on entry, so that every predecessor's copies happen at
// once. The predecessors may write the phi's own slot directly when nothing can still
// need the value it held: no phi of the block takes another of its phis from that
// predecessor, the predecessor's branch does not read the phi, no use of the phi is
// reachable from the predecessor's other successors without passing through the
// block, and those other successors have no such phis (their copies, which may read
// the old value, are emitted first).
// Loop headers (blocks that dominate one of their predecessors) choose first, as their
// copies run on every iteration.
void FunctionGen::ChooseCoalescedPhis() {
  llvm::DominatorTree Dominators(F);
  auto LoopHeader = [&](llvm::BasicBlock &S) {
    for (llvm::BasicBlock *B : llvm::predecessors(&S))
      if (Dominators.dominates(&S, B)) return true;
    return false;
  };
  // The blocks reachable from a predecessor's other successors without passing through
  // the phis' block; the same for every phi of that block.
  std::map<const llvm::BasicBlock *, std::set<const llvm::BasicBlock *>> Reachable;
  auto ReachAvoiding = [&](const llvm::BasicBlock &S,
                           const llvm::BasicBlock &B) -> const std::set<const llvm::BasicBlock *> & {
    auto [It, New] = Reachable.try_emplace(&B);
    std::set<const llvm::BasicBlock *> &Reach = It->second;
    if (!New) return Reach;
    std::vector<const llvm::BasicBlock *> Work;
    for (const llvm::BasicBlock *Y : llvm::successors(&B))
      if (Y != &S && Reach.insert(Y).second) Work.push_back(Y);
    while (!Work.empty()) {
      const llvm::BasicBlock *X = Work.back();
      Work.pop_back();
      for (const llvm::BasicBlock *Z : llvm::successors(X))
        if (Z != &S && Reach.insert(Z).second) Work.push_back(Z);
    }
    return Reach;
  };
  for (int Pass = 0; Pass < 2; ++Pass)
    for (llvm::BasicBlock &S : F) {
      Reachable.clear();
      for (llvm::PHINode &P : S.phis()) {
        if (LoopHeader(S) != (Pass == 0)) continue;
        if (IsWide(P.getType())) continue;
        bool Ok = true;
        for (llvm::BasicBlock *B : llvm::predecessors(&S)) {
          llvm::Instruction *T = B->getTerminator();
          if (!llvm::isa<llvm::BranchInst>(T) && !llvm::isa<llvm::SwitchInst>(T)) Ok = false;
          for (llvm::PHINode &Q : S.phis())
            if (auto *V = llvm::dyn_cast<llvm::PHINode>(IncomingFrom(Q, *B)); V && V->getParent() == &S) Ok = false;
          for (llvm::BasicBlock *Y : llvm::successors(B))
            if (Y != &S && HasCoalesced.count(Y)) Ok = false;
          for (llvm::Value *Operand : T->operands())
            if (Operand == &P) Ok = false;
          if (auto *Br = llvm::dyn_cast<llvm::BranchInst>(T))
            for (const llvm::Value *V : ReadAtBranch(*Br))
              if (V == &P) Ok = false;
          const std::set<const llvm::BasicBlock *> &Reach = ReachAvoiding(S, *B);
          for (llvm::User *U : P.users()) {
            auto *UI = llvm::cast<llvm::Instruction>(U);
            if (auto *Q = llvm::dyn_cast<llvm::PHINode>(UI)) {
              for (unsigned K = 0; K < Q->getNumIncomingValues(); ++K)
                if (Q->getIncomingValue(K) == &P && Reach.count(Q->getIncomingBlock(K))) Ok = false;
              continue;
            }
            if (Reach.count(UI->getParent())) Ok = false;
          }
          if (!Ok) break;
        }
        if (Ok) {
          Coalesced.insert(&P);
          HasCoalesced.insert(&S);
        }
      }
    }
}

llvm::Value *FunctionGen::IncomingFrom(const llvm::PHINode &Phi, const llvm::BasicBlock &From) {
  constexpr unsigned kLinearLookup = 16;
  if (Phi.getNumIncomingValues() <= kLinearLookup) return Phi.getIncomingValueForBlock(&From);
  auto [It, New] = IncomingByBlock.try_emplace(&Phi);
  if (New)
    for (unsigned K = 0; K < Phi.getNumIncomingValues(); ++K)
      It->second.try_emplace(Phi.getIncomingBlock(K), Phi.getIncomingValue(K));
  return It->second.lookup(&From);
}

// The copies into the phis of every successor: first those of successors whose phis
// are written in place (see ChooseCoalescedPhis), last the one that has such phis.
void FunctionGen::EmitSuccessorCopies(llvm::BasicBlock &From) {
  std::set<llvm::BasicBlock *> Done;
  for (int InPlace = 0; InPlace < 2; ++InPlace)
    for (llvm::BasicBlock *S : llvm::successors(&From))
      if (HasCoalesced.count(S) == static_cast<size_t>(InPlace) && Done.insert(S).second) EmitPhiCopies(From, *S);
}

// Each phi the predecessors do not write in place takes its value from its input slot
// on entry, once every predecessor's copies are done.
void FunctionGen::EmitPhiEntryCopies(llvm::BasicBlock &B) {
  for (llvm::PHINode &Phi : B.phis()) {
    if (!IsWide(Phi.getType())) Width(Phi.getType(), Phi);
    if (Coalesced.count(&Phi)) continue;
    for (int64_t Word = 0; Word < 8 * static_cast<int64_t>(WordCount(Phi.getType())); Word += 8) {
      LoadSlot(R1, PhiInputs.at(&Phi) + Word);
      StoreSlot(SlotOf(&Phi) + Word, R1);
    }
  }
}

void FunctionGen::EmitPhiCopies(llvm::BasicBlock &From, llvm::BasicBlock &To) {
  for (llvm::PHINode &Phi : To.phis()) {
    if (IsWide(Phi.getType())) {
      for (unsigned K = 0; K < WordCount(Phi.getType()); ++K) {
        LoadWord(R1, IncomingFrom(Phi, From), K, Phi, 0);
        StoreSlot(PhiInputs.at(&Phi) + 8 * static_cast<int64_t>(K), R1);
      }
      continue;
    }
    Load(R1, IncomingFrom(Phi, From));
    StoreSlot(PhiInputs.at(&Phi), R1);
  }
}

}  // namespace ebccc
